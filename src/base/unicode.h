// Character properties from the Unicode Character Database, as far as the
// compiler and its printers need them.
#pragma once

#include <cstdint>
#include <string_view>

namespace tagsmith {

// Whether a code point can be shown as it is in a message or a printed
// string: true for letters (general categories L*), marks (M*), numbers (N*),
// punctuation (P*), symbols (S*) and the space U+0020; false for every other
// separator (U+00A0, U+2028, U+2029, ...), controls, format characters
// (U+00AD, U+200B, U+202E, U+FEFF, ...), private use, surrogates, unassigned
// code points and noncharacters, and for values above U+10FFFF.
//
// A table look-up of a few instructions (ASCII even fewer), meant to be
// called once per character.
bool isPrintable(uint32_t codePoint);

// The version of the Unicode Character Database the table is generated from,
// for example "15.0.0".
std::string_view unicodeVersion();

}  // namespace tagsmith
