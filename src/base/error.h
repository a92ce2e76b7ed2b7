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
using Bytes = std::vector<uint8_t>;

// An error value: the underlying message, the line the message names, and
// where in the source text it was found. Only offsets are kept while
// compiling; the line of an error is counted when it is made, and a line and
// column for its offset only when one is reported (positionAt in text.h).
struct Error {
  std::string err;
  // The line the message names, from 1; 0 for a bare error, whose message
  // names none.
  int64_t line = 0;
  // The offset of the byte at fault in the source text, where there is one;
  // its line is mostly the message's (scanner.cc lists the exceptions).
  std::optional<int64_t> offset;

  // The message the user sees: "line %d: %s" when it names a line, the bare
  // message otherwise.
  std::string message() const {
    if (line == 0) return err;
    return "line " + std::to_string(line) + ": " + err;
  }
};

using MaybeError = std::optional<Error>;

// A bare error: a message without a place.
inline Error bareError(std::string msg) { return Error{std::move(msg), 0, std::nullopt}; }

// A bare error that notes where it was found, without naming the line in its
// message.
inline Error bareErrorAt(int64_t offset, std::string msg) { return Error{std::move(msg), 0, offset}; }

// Wraps an error found at `offset` whose message names line `line`. An error
// is wrapped once: one that already names a line is kept as it is.
inline Error parseError(int64_t line, int64_t offset, Error err) {
  if (err.line == 0) {
    err.line = line;
    err.offset = offset;
  }
  return err;
}

// An error found at line `line` (from 1) of an input read line by line,
// with no finer place: its message is "line N: message".
inline Error lineError(int64_t line, std::string message) {
  return Error{std::move(message), line, std::nullopt};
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
