// The text printer: the events of the element walk (walk.h) as source text
// that compiles to exactly the octets walked, written the way a person would:
// one element a line, nested contents indented, values in their natural form
// wherever that form compiles back to the same octets, hexadecimal otherwise.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "walk.h"

namespace tagsmith {

// The text of `in`. Never fails: octets that are no element become
// hexadecimal literals with a comment saying why. compileText of the text
// gives exactly `in`.
std::string decompileOctets(std::span<const uint8_t> in);

// The same text in pieces of some MiB each, to be written one after another:
// holding them takes no more memory than the text, where joining them takes
// a piece more.
std::vector<std::string> decompileInPieces(std::span<const uint8_t> in);

// The comment on `size` octets that are no element: "3 octets that are no
// element: the length octets are cut short".
std::string noiseNote(size_t size, const NoiseReason& why);

// The text of a tag as the notation writes it: a universal type name
// ("SEQUENCE") where the name gives exactly this tag, else a tag expression
// ("[0]", "[APPLICATION 1 PRIMITIVE]", "[long-form:2 SEQUENCE]",
// "[OCTET_STRING CONSTRUCTED]").
std::string tagText(const Tag& tag);
void appendTagText(std::string& out, const Tag& tag);

// Appends the length modifier that gives these length octets before a group:
// nothing for the minimal definite form, "indefinite" or "long-form:N".
void appendLengthModifier(std::string& out, const ReadLengthResult& length);

// Appends a primitive element's contents in their natural form, where it
// compiles back to the same contents: "5", "1.2.840.113549", "TRUE",
// "\"text\"", "u\"text\"", "U\"text\"". `note` is set to a comment for it (an
// object identifier's name, in static storage), or left alone. Gives false,
// leaving `out` as it was, for contents that are best shown in hexadecimal.
bool appendValue(std::string& out, const Tag& tag, std::span<const uint8_t> contents, std::string_view& note);

}  // namespace tagsmith
