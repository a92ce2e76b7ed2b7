// Fuzzes the DER checks. For any octets:
//   - checkDER() gives its findings in order of offset, each at the start of
//     an element or of octets that are no element, as the walk finds them;
//   - each finding stands, clause and message, in the note of the text
//     (unless the text gives elements as one hexadecimal run), and the text
//     with its notes compiles back to exactly the octets;
//   - no rule's shortcut filter (DerRule::mayDepart) says an element is
//     clean where the rule's check finds a departure;
//   - the rows of elements() carry exactly the findings at their offsets;
//   - the rules of RuleSite::element find the same at an element as at its
//     identifier and length octets alone, anywhere (the checker keeps their
//     departures for the next element with the same octets).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ber/walk.h"
#include "check/checker.h"
#include "tagsmith/tagsmith.h"

namespace {

// The comment of the hexadecimal run that stands for the rest of an element
// whose text would be too large.
constexpr std::string_view kRunNote = "the rest in hexadecimal";

[[noreturn]] void fail(const char* what, std::span<const uint8_t> in, const std::string& text) {
  std::fprintf(stderr, "\nfuzz_check: %s\ninput (%zu octets):", what, in.size());
  for (size_t i = 0; i < in.size() && i < 512; ++i) std::fprintf(stderr, " %02X", in[i]);
  std::fprintf(stderr, "\ntext:\n%.4000s\n", text.c_str());
  std::abort();
}

// Whether a comment of the text (from a "#" outside any string literal to
// the end of its line) holds `what`: a string's contents may hold it too.
bool inComment(const std::string& text, std::string_view what) {
  bool quoted = false, comment = false;
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      if (comment && std::string_view(text).substr(from, i - from).find(what) != std::string_view::npos) return true;
      quoted = comment = false;
    } else if (comment) {
      continue;
    } else if (quoted && c == '\\') {
      ++i;  // the escaped character
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == '#' && !quoted) {
      comment = true;
      from = i;
    }
  }
  return comment && std::string_view(text).substr(from).find(what) != std::string_view::npos;
}

// Where the walk's second pass finds elements and noise, and, for every
// element, the element rules against their fast path.
struct Places {
  std::span<const uint8_t> in;
  std::set<size_t> elementsAt, noiseAt;
  bool fastPathWrong = false;
  bool headerOnlyWrong = false;

  void element(const tagsmith::ElementHeader& h, std::span<const uint8_t> contents, bool primitive) {
    elementsAt.insert(h.offset);
    tagsmith::ElementView v;
    v.input = in;
    v.offset = h.offset;
    v.header = &h;
    v.contents = contents;
    v.primitive = primitive;
    std::string message;
    const bool universal = h.tag.tagClass == tagsmith::kClassUniversal && h.tag.number < 64;
    for (const tagsmith::DerRule& r : tagsmith::derRules()) {
      const bool here = at(r.site, tagsmith::RuleSite::element) ||
                        (at(r.site, tagsmith::RuleSite::contents) && primitive && universal && (r.types >> h.tag.number & 1));
      if (here && r.mayDepart && !r.mayDepart(v) && r.check(v, message)) fastPathWrong = true;
    }
    // The identifier and length octets alone, at offset 0 of an input of
    // their own, elsewhere in the tree and with the forms flipped.
    const std::vector<uint8_t> alone(in.begin() + static_cast<std::ptrdiff_t>(h.offset),
                                     in.begin() + static_cast<std::ptrdiff_t>(h.contentsOffset()));
    tagsmith::ElementHeader moved = h;
    moved.offset = 0;
    tagsmith::ElementView w;
    w.input = alone;
    w.offset = 0;
    w.header = &moved;
    w.depth = 3;
    w.index = 2;
    w.primitive = !primitive;
    w.openEnded = true;
    for (const tagsmith::DerRule& r : tagsmith::derRules()) {
      if (!at(r.site, tagsmith::RuleSite::element)) continue;
      std::string here, there;
      if (r.check(v, here) != r.check(w, there) || here != there) headerOnlyWrong = true;
    }
  }
  void open(const tagsmith::ElementHeader& h, tagsmith::ContentsForm form, int) {
    std::span<const uint8_t> contents;
    if (!h.length.indefinite) contents = in.subspan(h.contentsOffset(), static_cast<size_t>(h.length.length));
    element(h, contents, form == tagsmith::ContentsForm::encapsulated);
  }
  void primitive(const tagsmith::ElementHeader& h, std::span<const uint8_t> contents, int) {
    element(h, contents, true);
  }
  void close(tagsmith::ContentsForm, size_t, bool, int) {}
  void noise(size_t offset, std::span<const uint8_t>, const tagsmith::NoiseReason&, int) { noiseAt.insert(offset); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  const std::vector<tagsmith::Finding> findings = tagsmith::checkDER(in);
  const std::string text = tagsmith::decompile(in);

  Places places;
  places.in = in;
  tagsmith::walkElements(in, places);
  if (places.fastPathWrong) fail("the fast path calls clean an element that departs", in, text);
  if (places.headerOnlyWrong) fail("a rule of RuleSite::element reads more than the header", in, text);

  int64_t last = -1;
  for (const tagsmith::Finding& f : findings) {
    if (f.offset < last) fail("findings out of order", in, text);
    last = f.offset;
    const auto at = static_cast<size_t>(f.offset);
    if (!places.elementsAt.count(at) && !places.noiseAt.count(at)) fail("a finding at no element", in, text);
    // (Elements the text gives as one hexadecimal run have no line to note.)
    if (text.find(f.clause + ", " + f.message) == std::string::npos && text.find(kRunNote) == std::string::npos)
      fail("a finding not in the text", in, text);
  }
  if (findings.empty() && inComment(text, "not DER:")) fail("a note without a finding", in, text);

  const tagsmith::CompileResult back = tagsmith::compile(text);
  if (!back.ok()) fail(("the text does not compile: " + back.error->message).c_str(), in, text);
  if (back.octets.size() != size || !std::equal(back.octets.begin(), back.octets.end(), data))
    fail("the text compiles to other octets", in, text);

  // The rows of elements() (elements, and octets that are no element) carry
  // the findings at their offsets.
  size_t carried = 0;
  std::set<int64_t> rows;
  for (const tagsmith::Element& e : tagsmith::elements(in)) {
    for (const tagsmith::Finding& f : e.findings)
      if (f.offset != e.offset) fail("an element carries another's finding", in, text);
    carried += e.findings.size();
    rows.insert(e.offset);
  }
  size_t atRows = 0;
  for (const tagsmith::Finding& f : findings) atRows += rows.count(f.offset);
  if (carried != atRows) fail("elements() and checkDER() disagree", in, text);
  return 0;
}
