#include "printer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

#include "der_rules.h"
#include "oid_names.h"
#include "text.h"
#include "unicode.h"

namespace tagsmith {

namespace {

// Nested contents are indented two spaces a level, up to this depth; deeper
// levels keep this indentation, so that a text of deep nesting grows linearly.
constexpr int kMaxIndentDepth = 24;

// The most octets in one hexadecimal literal line.
constexpr size_t kHexPerLine = 32;

void indent(std::string& out, int depth) { out.append(2 * static_cast<size_t>(std::min(depth, kMaxIndentDepth)), ' '); }

void appendHexLiteral(std::string& out, std::span<const uint8_t> octets) {
  out += '`';
  for (const uint8_t b : octets) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0xF];
  }
  out += '`';
}

// Octets as hexadecimal literals of at most kHexPerLine octets a line, each
// line indented to `depth`, the first one followed by `note` as a comment.
void appendHexLines(std::string& out, std::span<const uint8_t> octets, int depth, std::string_view note) {
  size_t i = 0;
  do {
    const size_t n = std::min(kHexPerLine, octets.size() - i);
    indent(out, depth);
    appendHexLiteral(out, octets.subspan(i, n));
    if (i == 0 && !note.empty()) out.append("  # ").append(note);
    out += '\n';
    i += n;
  } while (i < octets.size());
}

void appendDecimal(std::string& out, int64_t v) {
  char digits[20];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

// ---------------------------------------------------------------------------
// String values. Each writer counts the characters it has to escape; the
// caller keeps the quoted form only when they are few.

// A character that stands as it is inside a string literal of the text:
// printable, and neither the quote nor the backslash.
bool standsAsIs(uint32_t cp) { return cp != '"' && cp != '\\' && isPrintable(cp); }

// One character escaped the way all three string forms read it.
void appendEscaped(std::string& out, uint32_t cp, size_t& escapes) {
  if (cp == '"' || cp == '\\') {
    out += '\\';
    out += static_cast<char>(cp);
    return;
  }
  ++escapes;
  if (cp == '\n') {
    out += "\\n";
  } else if (cp <= 0xFF) {
    out += "\\x";
    appendHexDigits(out, cp, 2);
  } else if (cp <= 0xFFFF) {
    out += "\\u";
    appendHexDigits(out, cp, 4);
  } else {
    out += "\\U";
    appendHexDigits(out, cp, 8);
  }
}

// A quoted string gives its octets as they stand, and each escape one octet.
// Counts the characters, and those escaped, in `characters` and `escapes`.
void appendQuoted(std::string& out, std::span<const uint8_t> contents, size_t& characters, size_t& escapes) {
  const std::string_view s(reinterpret_cast<const char*>(contents.data()), contents.size());
  out += '"';
  for (size_t i = 0; i < s.size(); ++characters) {
    uint32_t cp = 0;
    const int n = decodeUTF8(s.substr(i), cp);
    if (n > 0 && standsAsIs(cp)) {
      out.append(s.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
      continue;
    }
    // Every octet of a character that does not stand as it is gets an
    // escape of its own: in a quoted string an escape is one octet. A line
    // feed is plain text too.
    const size_t octets = static_cast<size_t>(std::max(n, 1));
    size_t escaped = 0;
    for (size_t k = 0; k < octets; ++k) appendEscaped(out, static_cast<uint8_t>(s[i + k]), escaped);
    escapes += escaped != 0 && !(n == 1 && cp == '\n');
    i += octets;
  }
  out += '"';
}

bool isSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// u"...": every character becomes UTF-16 code units; an escape \uNNNN is one
// unit as it is, \UNNNNNNNN a surrogate pair.
size_t appendUTF16Quoted(std::string& out, std::span<const uint8_t> contents) {
  size_t escapes = 0;
  out += "u\"";
  const size_t units = contents.size() / 2;
  auto unit = [&](size_t i) { return static_cast<uint32_t>(contents[2 * i] << 8 | contents[2 * i + 1]); };
  for (size_t i = 0; i < units; ++i) {
    const uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      const uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
      if (standsAsIs(cp))
        appendUTF8(out, cp);
      else
        appendEscaped(out, cp, escapes);
      continue;
    }
    if (!isSurrogate(u) && standsAsIs(u)) {
      appendUTF8(out, u);
    } else if (u <= 0xFF && u != '\n' && u != '"' && u != '\\') {
      ++escapes;  // \xNN would be one unit too, but \u is plainer here
      out += "\\u";
      appendHexDigits(out, u, 4);
    } else {
      appendEscaped(out, u, escapes);
    }
  }
  out += '"';
  return escapes;
}

// U"...": every character, and every escape, becomes one 32-bit value.
size_t appendUTF32Quoted(std::string& out, std::span<const uint8_t> contents) {
  size_t escapes = 0;
  out += "U\"";
  for (size_t i = 0; i + 4 <= contents.size(); i += 4) {
    const uint32_t v = static_cast<uint32_t>(contents[i]) << 24 | static_cast<uint32_t>(contents[i + 1]) << 16 |
                       static_cast<uint32_t>(contents[i + 2]) << 8 | contents[i + 3];
    if (v <= 0x10FFFF && !isSurrogate(v) && standsAsIs(v)) {
      appendUTF8(out, v);
    } else if (v == '\n' || v == '"' || v == '\\') {
      appendEscaped(out, v, escapes);
    } else {
      ++escapes;
      out += "\\U";
      appendHexDigits(out, v, 8);
    }
  }
  out += '"';
  return escapes;
}

// The string form is kept when at most one character in four is escaped.
bool fewEscapes(size_t escapes, size_t characters) { return escapes * 4 <= characters; }

bool isCharacterStringNumber(uint32_t n) {
  switch (n) {
    case universal::kObjectDescriptor:
    case universal::kUtf8String:
    case universal::kTime:
    case universal::kNumericString: case universal::kPrintableString: case universal::kT61String:
    case universal::kVideotexString: case universal::kIa5String:
    case universal::kUtcTime: case universal::kGeneralizedTime:
    case universal::kGraphicString: case universal::kVisibleString: case universal::kGeneralString:
    case universal::kDate: case universal::kTimeOfDay: case universal::kDateTime:
    case universal::kDuration: case universal::kOidIri: case universal::kRelativeOidIri:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// The printer itself.

// The text is written in pieces of about kPieceSize octets: a string grown
// by doubling would at times hold up to twice the text. Pieces this large
// are mapped by the allocator of their own, so each one freed after it has
// been copied or written goes back to the system at once.
constexpr size_t kPieceSize = size_t{64} << 20;

struct TextSink {
  std::string out;                  // the piece being written
  std::vector<std::string> pieces;  // the pieces before it
  size_t openedAt = SIZE_MAX;       // the size of `out` just after an opening
                                    // " {" line, until anything follows it
  size_t braceAt = 0;               // just after that line's "{"
  std::span<const Departure> departures;  // from DER, in order of offset
  size_t nextDeparture = 0;

  // The departures at `offset`; each offset is asked for once, in order.
  std::span<const Departure> departuresAt(size_t offset) {
    size_t k = nextDeparture;
    while (k < departures.size() && departures[k].offset < offset) ++k;
    const size_t first = k;
    while (k < departures.size() && departures[k].offset == offset) ++k;
    nextDeparture = k;
    return departures.subspan(first, k - first);
  }

  // Ends a line with a comment of `note` and the departures, when there are any.
  void endLine(std::string_view note, std::span<const Departure> found) {
    if (!note.empty() || !found.empty()) appendComment(note, found);
    out += '\n';
  }

  void appendComment(std::string_view note, std::span<const Departure> found) {
    out.append("  # ").append(note);
    if (!found.empty()) {
      if (!note.empty()) out += "; ";
      appendDepartureNote(out, found);
    }
  }

  // Called after each event: starts a new piece once this one is full.
  void spill() {
    openedAt = SIZE_MAX;
    if (out.size() < kPieceSize) return;
    pieces.push_back(std::move(out));
    out = std::string();
    out.reserve(kPieceSize + 256);
  }

  std::vector<std::string> finish() {
    if (!out.empty()) pieces.push_back(std::move(out));
    return std::move(pieces);
  }

  void header(const ElementHeader& h, int depth) {
    indent(out, depth);
    appendTagText(out, h.tag);
    if (h.length.indefinite || h.length.longForm != 0) {
      out += ' ';
      appendLengthModifier(out, h.length);
    }
  }

  void open(const ElementHeader& h, ContentsForm form, int depth) {
    spill();
    const auto found = departuresAt(h.offset);
    if (form == ContentsForm::openEnded) {
      indent(out, depth);
      appendTagText(out, h.tag);
      out += " `80`";
      // The departures say that no end-of-contents ends it.
      endLine(found.empty() ? "indefinite length without end-of-contents" : "", found);
      return;
    }
    header(h, depth);
    out += " {";
    braceAt = out.size();
    endLine({}, found);
    openedAt = out.size();
    if (form == ContentsForm::encapsulated && h.tag.number == universal::kBitString) {
      indent(out, depth + 1);
      out += "`00`  # no unused bits\n";
    }
  }

  void primitive(const ElementHeader& h, std::span<const uint8_t> contents, int depth) {
    spill();
    const auto found = departuresAt(h.offset);
    header(h, depth);
    if (contents.empty()) {
      out += " {}";
      // End-of-contents where no indefinite length is open: the departures say so.
      endLine(found.empty() && h.tag == Tag{kClassUniversal, universal::kEndOfContents, false, 0} &&
                      h.length.longForm == 0
                  ? "end-of-contents where no indefinite length is open"
                  : "",
              found);
      return;
    }
    out += " { ";
    std::string_view note;
    if (appendValue(out, h.tag, contents, note)) {
      out += " }";
      endLine(note, found);
      return;
    }
    out.resize(out.size() - 3);
    if (contents.size() <= kHexPerLine) {
      out += " { ";
      appendHexLiteral(out, contents);
      out += " }";
      endLine({}, found);
      return;
    }
    out += " {";
    endLine({}, found);
    appendHexLines(out, contents, depth + 1, {});
    indent(out, depth);
    out += "}\n";
  }

  void close(ContentsForm form, size_t, int depth) {
    if (form == ContentsForm::openEnded) return;
    if (out.size() == openedAt) {  // no contents: "{}" on the opening line
      out.insert(braceAt, 1, '}');
      openedAt = SIZE_MAX;
      return;
    }
    spill();
    indent(out, depth);
    out += "}\n";
  }

  void noise(size_t offset, std::span<const uint8_t> octets, const NoiseReason& why, int depth) {
    spill();
    const auto found = departuresAt(offset);
    std::string note = std::to_string(octets.size()) +
                       (octets.size() == 1 ? " octet that is no element" : " octets that are no element");
    if (!found.empty()) {  // the departures say why
      note += "; ";
      appendDepartureNote(note, found);
      appendHexLines(out, octets, depth, note);
      return;
    }
    note += ": ";
    switch (why.kind) {
      case NoiseReason::Kind::truncatedTag: note += "the identifier octets are cut short"; break;
      case NoiseReason::Kind::tagNumberTooLarge: note += "a tag number beyond 32 bits"; break;
      case NoiseReason::Kind::truncatedLength: note += "the length octets are cut short"; break;
      case NoiseReason::Kind::lengthBeyond:
        note += "a length of " + std::to_string(why.declared) + " is declared and " + std::to_string(why.remaining) +
                (why.remaining == 1 ? " octet remains" : " octets remain");
        break;
    }
    appendHexLines(out, octets, depth, note);
  }
};

}  // namespace

void appendTagText(std::string& s, const Tag& tag) {
  const UniversalTag* row = tag.tagClass == kClassUniversal ? universalTagByNumber(tag.number) : nullptr;
  if (row && tag.longForm == 0 && tag.constructed == row->constructed) {
    s += row->name;
    return;
  }
  s += '[';
  if (tag.longForm != 0) {
    s += "long-form:";
    appendDecimal(s, tag.longForm);
    s += ' ';
  }
  if (row) {
    s += row->name;
    if (tag.constructed != row->constructed) s += tag.constructed ? " CONSTRUCTED" : " PRIMITIVE";
  } else {
    switch (tag.tagClass) {
      case kClassUniversal: s += "UNIVERSAL "; break;
      case kClassApplication: s += "APPLICATION "; break;
      case kClassPrivate: s += "PRIVATE "; break;
      default: break;
    }
    appendDecimal(s, tag.number);
    if (!tag.constructed) s += " PRIMITIVE";
  }
  s += ']';
}

std::string tagText(const Tag& tag) {
  std::string s;
  appendTagText(s, tag);
  return s;
}

void appendLengthModifier(std::string& s, const ReadLengthResult& length) {
  if (length.indefinite) {
    s += "indefinite";
  } else if (length.longForm != 0) {
    s += "long-form:";
    appendDecimal(s, length.longForm);
  }
}

bool appendValue(std::string& text, const Tag& tag, std::span<const uint8_t> contents, std::string_view& note) {
  if (tag.constructed || contents.empty()) return false;
  const size_t mark = text.size();
  auto keepIf = [&](bool keep) {
    if (!keep) text.resize(mark);
    return keep;
  };
  if (tag.tagClass != kClassUniversal || tag.number == universal::kOctetString) {
    // Octets of no known type (an OCTET STRING, an implicitly tagged
    // element) read as a string only when they are plain text throughout,
    // as a name in [2 PRIMITIVE] or a message in an OCTET STRING are.
    size_t characters = 0, escapes = 0;
    appendQuoted(text, contents, characters, escapes);
    return keepIf(escapes == 0);
  }
  switch (tag.number) {
    case universal::kBoolean:
      if (contents.size() != 1 || (contents[0] != 0x00 && contents[0] != 0xFF)) return false;
      text += contents[0] ? "TRUE" : "FALSE";
      return true;
    case universal::kInteger:
    case universal::kEnumerated: {
      const auto v = readInteger(contents);
      if (!v) return false;
      appendDecimal(text, *v);
      return true;
    }
    case universal::kObjectIdentifier: {
      const auto arcs = readObjectIdentifier(contents);
      if (!arcs) return false;
      appendDottedText(text, *arcs);
      note = oidName(std::string_view(text).substr(mark));
      return true;
    }
    case universal::kUniversalString:
      if (contents.size() % 4 != 0) return false;
      return keepIf(fewEscapes(appendUTF32Quoted(text, contents), contents.size() / 4));
    case universal::kBmpString:
      if (contents.size() % 2 != 0) return false;
      return keepIf(fewEscapes(appendUTF16Quoted(text, contents), contents.size() / 2));
    default: {
      if (!isCharacterStringNumber(tag.number)) return false;
      size_t characters = 0, escapes = 0;
      appendQuoted(text, contents, characters, escapes);
      return keepIf(fewEscapes(escapes, characters));
    }
  }
}

std::vector<std::string> decompileInPieces(std::span<const uint8_t> in) {
  std::vector<bool> marked;
  const std::vector<Departure> departures = checkOctets(in, marked);
  TextSink sink;
  sink.departures = departures;
  sink.out.reserve(std::min(kPieceSize + 256, 8 * in.size() + 64));
  walkDiscovered(in, marked, sink);
  return sink.finish();
}

std::string decompileOctets(std::span<const uint8_t> in) {
  std::vector<std::string> pieces = decompileInPieces(in);
  if (pieces.size() == 1) return std::move(pieces[0]);
  size_t total = 0;
  for (const std::string& p : pieces) total += p.size();
  std::string text;
  text.reserve(total);
  for (std::string& p : pieces) {
    text += p;
    std::string().swap(p);  // freed as soon as copied
  }
  return text;
}

}  // namespace tagsmith
