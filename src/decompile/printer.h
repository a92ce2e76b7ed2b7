// The text printer: the events of the element walk (walk.h) as source text
// that compiles to exactly the octets walked, written the way a person would:
// one element a line, nested contents indented, values in their natural form
// wherever that form compiles back to the same octets, hexadecimal otherwise.
//
// The text is bounded: for n octets it holds at most kTextPerOctet·n +
// kTextSlack characters besides its indentation, the names of object
// identifiers and the fields' names, whatever the octets. Those grow with
// depth and with real encodings, not with what an input is built to swell:
// indentation stops
// deepening at 24 levels (48 spaces), a line shows at least one octet
// (a closing line goes with its opening one, of two octets at least), and a
// name is at most 60 characters, on an identifier of 3 octets at least. A
// field's name (with its "  # ", or its ": " or "; " before a note) is one
// of the definitions', at most one a line; it changes no choice the bound
// makes, so the text with names is the text without them, names added.
// Each element's text is weighed before it is written; where the counted
// text so far, with what the open elements will still need to close, would
// pass the bound, the rest of the innermost open element's contents is
// written as hexadecimal lines instead (at most 2.1 counted characters an
// octet), under one comment. Runs of end-of-contents octets where no
// indefinite length is open are one hexadecimal literal with one comment.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "compile/scanner.h"
#include "ber/walk.h"
#include "schema/matcher.h"

namespace tagsmith {

// The bound on the text's size (see above). Real encodings take about 3.4
// counted characters an octet (a certificate 3.4, bags of them 3.1): 6
// keeps them whole at any depth.
inline constexpr size_t kTextPerOctet = 6;
inline constexpr size_t kTextSlack = 4096;

// Receives the text in order, a chunk at a time (at most about 1 MiB each).
using TextWriter = std::function<void(std::string_view)>;

// Writes the text of `in` to `write` as it is made: the memory it takes is a
// chunk, 16 octets for each open level (the same stack in both passes, with
// 64 octets an open SET in the first), at most `in.size() / 8` for the
// walk's marks and 24 for each SET whose components are out of order
// (DerChecker).
// Never fails: octets that are no element become hexadecimal literals
// with a comment saying why. compileText of the text gives exactly `in`.
//
// The printer's fast paths (strings written a run of plain ASCII at a time,
// the texts of short tags made once) are taken unless `paths` is
// FastPaths::off; the text is the same either way, which fuzz_decompile and
// the tests check.
//
// Each element's line names its field in its comment, as `naming` says
// (schema/matcher.h): "INTEGER { 4660 }  # serialNumber", before an
// identifier's name ("# algorithm: ecdsa-with-SHA256") and the departures.
void decompileTo(std::span<const uint8_t> in, const TextWriter& write, FastPaths paths = FastPaths::on,
                 Naming naming = {});

// How decompileInPieces divides its work.
struct PiecesOptions {
  unsigned threads = 3;               // helper threads; 0 for none
  size_t pieceOctets = 64 * 1024;     // about this many octets a piece
  size_t largestHelped = 128 * 1024;  // longer pieces are printed by the calling thread
  size_t rejectionsToStop = 3;        // helpers' pieces printed again in a row before the helpers stop
  size_t fewestPieces = 16;           // with fewer pieces, the calling thread prints them all
};

// The text decompileTo writes, made sooner on several processors: the fast
// path of decompileTo, which it must agree with (fuzz_decompile and the
// tests compare them).
//
// The first pass keeps seams, events about pieceOctets apart and at most
// kMaxSeamDepth levels deep, and the second is cut at them into pieces.
// Where the field names stand at each seam is found meanwhile by one more
// thread (DerChecker::nameSeams), ahead of the pieces that wait for it.
// Helper threads print the pieces at once, each as if no text came before it
// and no run of hexadecimal were open. The calling thread writes them in
// order: a helper's text where it came out as it would after the text
// written before it (no run open, and each decision that kept the text
// within its bound still keeping it: TextSink::headroom), else the piece
// printed again by itself. Besides decompileTo's memory, each helper and each
// of 2·threads slots holds a piece's text: about 400 KiB for the usual
// pieces, at most a chunk (1 MiB) and a line. Input with no seam takes
// decompileTo's path. In WebAssembly it is decompileTo.
void decompileInPieces(std::span<const uint8_t> in, const TextWriter& write, FastPaths paths = FastPaths::on,
                       const PiecesOptions& options = {}, Naming naming = {});

// For the tests: the text of `in` as decompileInPieces makes it with its
// pieces cut about `pieceOctets` apart, the first and the last printed by the
// calling thread, all between by a helper that is told where the text
// stands before them (so that their text is always taken): the same text as
// decompileTo's, however the calling thread's state stood before.
std::string decompileHandingOver(std::span<const uint8_t> in, size_t pieceOctets, Naming naming = {});

// The whole text of `in`, as decompileTo writes it.
std::string decompileOctets(std::span<const uint8_t> in, FastPaths paths = FastPaths::on, Naming naming = {});

// tagText and appendTagText: ber/tag.h.

// Appends the length modifier that gives these length octets before a group:
// nothing for the minimal definite form, "indefinite" or "long-form:N".
void appendLengthModifier(std::string& out, const ReadLengthResult& length);

// A primitive element's value as the text shows it on one line ("5",
// "1.2.840.113549", "TRUE", "\"text\"", "u\"text\""; empty where the text
// shows hexadecimal), and the comment the text gives it (an object
// identifier's name, the set bits of a short BIT STRING, end-of-contents
// where none is due; empty for none).
void describePrimitive(const ElementHeader& h, std::span<const uint8_t> contents, std::string& value,
                       std::string& note);

// The comment the text gives an element that opens (an indefinite length
// without end-of-contents), or octets that are no element.
std::string openNote(ContentsForm form);

// Whether the text leaves `note` out when the element departs from DER, as
// the departures say the same (an open-ended length, end-of-contents where
// none is due).
bool departuresReplace(std::string_view note);
std::string noiseNote(std::span<const uint8_t> octets, const NoiseReason& why);
// "N octets that are no element": the note of noise whose departures from
// DER say why.
std::string noiseCount(size_t octets);

}  // namespace tagsmith
