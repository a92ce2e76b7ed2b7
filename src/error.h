// Error values and source positions shared by every part of the compiler.
//
// Errors are values: every operation that can fail returns its result together
// with an optional `error`, and the caller checks it at once. An error found at
// a place in the source text is wrapped exactly once, by `parseError`, so that
// its message starts with the line; every other layer passes it on unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tagsmith/tagsmith.h"

namespace tagsmith {

// The octet buffer every encoder appends to.
using Bytes = std::vector<uint8_t>;

// A place in the source text: Position of the public header (offset, line
// from 1, byte column from 0).

// An error value: the underlying message, and the place it was found at when
// it has been wrapped by `parseError`.
struct Error {
  std::string err;
  std::optional<Position> pos;
  // Where a bare error was found, for the errors whose message names no line
  // (an unrecognized symbol, an invalid OID: the symbol's start). It never
  // changes the message; `pos`, when set, is the place instead.
  std::optional<Position> at;

  // The message the user sees: "line %d: %s" for a wrapped error, the bare
  // message otherwise.
  std::string message() const {
    if (!pos) return err;
    return "line " + std::to_string(pos->line) + ": " + err;
  }
  // The line of a wrapped error, 0 for a bare one.
  int64_t line() const { return pos ? pos->line : 0; }
  // Where the error was found: `pos` for a wrapped error, else `at`.
  std::optional<Position> place() const { return pos ? pos : at; }
};

using MaybeError = std::optional<Error>;

// A bare error: a message without a place.
inline Error bareError(std::string msg) { return Error{std::move(msg), std::nullopt, std::nullopt}; }

// A bare error that notes where it was found, without naming the line in its
// message.
inline Error bareErrorAt(Position at, std::string msg) { return Error{std::move(msg), std::nullopt, at}; }

// Wraps an error at a place in the source text. An error is wrapped once: the
// place of an error that already carries one is kept.
inline Error parseError(Position pos, Error err) {
  if (!err.pos) err.pos = pos;
  return err;
}

// An error found at line `line` (from 1) of an input read line by line,
// with no finer place: its message is "line N: message".
inline Error lineError(int64_t line, std::string message) {
  return parseError(Position{0, line, 0}, bareError(std::move(message)));
}

// A value or the error that prevented it.
template <class T>
struct Result {
  T value{};
  MaybeError err;

  Result() = default;
  Result(T v) : value(std::move(v)) {}  // NOLINT: implicit by design
  Result(Error e) : err(std::move(e)) {}  // NOLINT: implicit by design

  bool ok() const { return !err.has_value(); }
};

}  // namespace tagsmith
