// Bare symbols: the pieces of the notation that run up to the next delimiter
// (universal type names, numbers, object identifiers, TRUE and FALSE, the two
// length modifiers). Where a symbol ends and what it stands for are decided
// here, for the scanner, the fast paths and the source map alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tagsmith {

// The bytes that end a bare symbol.
inline constexpr std::array<bool, 256> kDelimiters = [] {
  std::array<bool, 256> d{};
  for (unsigned char c : std::string_view("\t\n\r \"#[]`{}")) d[c] = true;
  return d;
}();

// The white space between tokens.
inline constexpr std::array<bool, 256> kBlanks = [] {
  std::array<bool, 256> d{};
  for (unsigned char c : std::string_view("\t\n\r ")) d[c] = true;
  return d;
}();

inline bool isDelimiter(char c) { return kDelimiters[static_cast<unsigned char>(c)]; }

// The end of the bare symbol that begins at `from` (< size) of `text`: the
// first delimiter after `from`, or `size`. The byte at `from` belongs to the
// symbol whatever it is. A symbol never holds a line feed.
inline size_t symbolEnd(const char* text, size_t size, size_t from) {
  size_t to = from + 1;
  while (to < size && !isDelimiter(text[to])) ++to;
  return to;
}

// What a bare symbol stands for.
enum class SymbolKind : uint8_t {
  typeName,          // a universal type name: its identifier octets
  integer,           // -?[0-9]+: INTEGER contents, when in range
  objectIdentifier,  // [0-9]+(\.[0-9]+)+: OBJECT IDENTIFIER contents, when valid
  boolean,           // TRUE or FALSE
  indefinite,        // the length modifier "indefinite"
  longForm,          // the length modifier long-form:N, when N reads
  unknown,           // anything else: an error
};

// Classifies a whole bare symbol, trying the kinds in the order above (the
// first that matches wins). For a typeName, `row` is set to its index in
// kUniversalTags. Only the shape is looked at: the integer, object identifier
// and long-form:N readers may still find the value out of range.
SymbolKind classifySymbol(std::string_view symbol, int& row);

}  // namespace tagsmith
