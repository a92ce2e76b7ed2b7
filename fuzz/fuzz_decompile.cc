// Fuzzes the way back. For any octets:
//   - decompile() gives valid UTF-8 with no control character but the line
//     feed;
//   - compile() of that text gives exactly the octets again;
//   - the text holds at most kTextPerOctet·n + kTextSlack characters for n
//     octets besides indentation and names, within the bounds of those
//     (tests/support/text_bound.h), and the names of fields change no form
//     the text takes (it is the text without them, names added);
//   - elements() lists elements in the order of their offsets, each within
//     the input and within its parent, and each note of theirs is a comment
//     of the text, alone or before the departures from DER, after its
//     field's name where it has one (unless the text shows part of the
//     octets as a run of hexadecimal to stay within its bound);
//   - the octets as an OBJECT IDENTIFIER's contents read the same by the
//     printer's fast path (appendObjectIdentifierText) as by
//     readObjectIdentifier and appendDottedText;
//   - the printer's fast paths give the text of its general paths, for the
//     octets and for the octets as the contents of a string of each form;
//   - decompileInPieces gives decompileTo's text, cut into pieces of a few
//     octets printed by two helper threads (for one input in four, as the
//     first octet says: the threads cost more than the rest).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "ber/reader.h"
#include "decompile/printer.h"
#include "tagsmith/tagsmith.h"
#include "base/text.h"
#include "support/text_bound.h"

namespace {

[[noreturn]] void fail(const char* what, std::span<const uint8_t> in, const std::string& text) {
  std::fprintf(stderr, "\nfuzz_decompile: %s\ninput (%zu octets):", what, in.size());
  for (size_t i = 0; i < in.size() && i < 512; ++i) std::fprintf(stderr, " %02X", in[i]);
  std::fprintf(stderr, "\ntext:\n%.4000s\n", text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  const std::string text = tagsmith::decompile(in);

  {
    const auto arcs = tagsmith::readObjectIdentifier(in);
    std::string general = "x", fast = "x";
    if (arcs) tagsmith::appendDottedText(general, *arcs);
    if (tagsmith::appendObjectIdentifierText(fast, in) != arcs.has_value() || fast != general)
      fail("the OID fast path and readObjectIdentifier differ", in, fast + " / " + general);
  }

  if (text != tagsmith::decompileOctets(in, tagsmith::FastPaths::off))
    fail("the printer's fast and general paths differ", in, text);
  if (size > 0 && data[0] % 4 == 0) {
    std::string pieces;
    tagsmith::decompileInPieces(in, [&pieces](std::string_view chunk) { pieces += chunk; }, tagsmith::FastPaths::on,
                                {2, size_t{1} + data[0] / 4 % 16, data[0] & 0x80 ? size_t{8} : SIZE_MAX,
                                 data[0] & 0x40 ? size_t{1} : SIZE_MAX, 2});
    if (pieces != text) fail("the text in pieces differs", in, pieces);
  }
  if (size < 0x10000) {
    // UTF8String, OCTET STRING, [2 PRIMITIVE], BMPString, UniversalString.
    for (const uint8_t id : {0x0C, 0x04, 0x82, 0x1E, 0x1C}) {
      std::vector<uint8_t> element = {id, 0x82, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
      element.insert(element.end(), data, data + size);
      const std::string fast = tagsmith::decompileOctets(element, tagsmith::FastPaths::on);
      if (fast != tagsmith::decompileOctets(element, tagsmith::FastPaths::off))
        fail("the printer's fast and general paths differ on a string", element, fast);
    }
  }

  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const int n = tagsmith::decodeUTF8(std::string_view(text).substr(i), cp);
    if (n == 0) fail("ill-formed UTF-8 in the text", in, text);
    if (cp != '\n' && (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)))
      fail("a control character in the text", in, text);
    i += static_cast<size_t>(n);
  }

  const tagsmith::CompileResult r = tagsmith::compile(text);
  if (!r.ok()) fail(("the text does not compile: " + r.error->message).c_str(), in, text);
  if (r.octets.size() != size || !std::equal(r.octets.begin(), r.octets.end(), data))
    fail("the text compiles to other octets", in, text);

  const std::string unnamed = tagsmith::decompileOctets(in, tagsmith::FastPaths::on, tagsmith::Naming::off());
  if (!tagsmith::fieldNamesAdded(text, unnamed)) fail("the names change the text's forms", in, text);
  const tagsmith::TextMeasure measure = tagsmith::measureText(unnamed);
  if (measure.counted > tagsmith::kTextPerOctet * size + tagsmith::kTextSlack || measure.lines > size + 1 ||
      measure.deepestIndent > 48 || measure.longestName > 64 || measure.names > 64 * (size / 3))
    fail("the text passes its bound", in, unnamed);
  const bool run = text.find("# the rest in hexadecimal") != std::string::npos;

  // Elements: in order, inside the input, each inside the one that holds it.
  std::vector<int64_t> ends;  // of the open elements, by depth
  int64_t last = -1;
  for (const tagsmith::Element& e : tagsmith::elements(in)) {
    const int64_t end = e.offset + e.headerLength + e.contentLength;
    if (e.offset <= last || end > static_cast<int64_t>(size) || e.contentLength < 0 || e.depth < 0 ||
        static_cast<size_t>(e.depth) > ends.size())
      fail("an element out of place", in, text);
    ends.resize(static_cast<size_t>(e.depth));
    if (!ends.empty() && end > ends.back()) fail("an element beyond its parent", in, text);
    ends.push_back(end);
    last = e.offset;
    // The note follows the field's name, where the element has one.
    const std::string comment = e.field.empty() ? e.note : e.field + ": " + e.note;
    if (!run && !e.note.empty() && text.find("  # " + comment + "\n") == std::string::npos &&
        text.find("  # " + comment + "; not DER: ") == std::string::npos)
      fail("a note that is no comment of the text", in, text);
  }
  return 0;
}
