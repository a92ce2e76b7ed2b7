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

namespace tagsmith {

// The octet buffer every encoder appends to.
using bytes = std::vector<uint8_t>;

// A place in the source text.
struct position {
  int64_t Offset = 0;  // index of the next unread byte, from 0
  int64_t Line = 1;    // 1 + line feeds consumed so far
  int64_t Column = 0;  // bytes consumed since the last line feed
};

// An error value: the underlying message, and the place it was found at when
// it has been wrapped by `parseError`.
struct error {
  std::string Err;
  std::optional<position> Pos;
  // Where a bare error was found, for the errors whose message names no line
  // (an unrecognized symbol, an invalid OID: the symbol's start). It never
  // changes the message; `Pos`, when set, is the place instead.
  std::optional<position> At;

  // The message the user sees: "line %d: %s" for a wrapped error, the bare
  // message otherwise.
  std::string message() const {
    if (!Pos) return Err;
    return "line " + std::to_string(Pos->Line) + ": " + Err;
  }
  // The line of a wrapped error, 0 for a bare one.
  int64_t line() const { return Pos ? Pos->Line : 0; }
  // Where the error was found: `Pos` for a wrapped error, else `At`.
  std::optional<position> place() const { return Pos ? Pos : At; }
};

using maybeError = std::optional<error>;

// A bare error: a message without a place.
inline error bareError(std::string msg) { return error{std::move(msg), std::nullopt, std::nullopt}; }

// A bare error that notes where it was found, without naming the line in its
// message.
inline error bareErrorAt(position at, std::string msg) { return error{std::move(msg), std::nullopt, at}; }

// Wraps an error at a place in the source text. An error is wrapped once: the
// place of an error that already carries one is kept.
inline error parseError(position pos, error err) {
  if (!err.Pos) err.Pos = pos;
  return err;
}

// A value or the error that prevented it.
template <class T>
struct result {
  T value{};
  maybeError err;

  result() = default;
  result(T v) : value(std::move(v)) {}  // NOLINT: implicit by design
  result(error e) : err(std::move(e)) {}  // NOLINT: implicit by design

  bool ok() const { return !err.has_value(); }
};

}  // namespace tagsmith
