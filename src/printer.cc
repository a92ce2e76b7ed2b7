#include "printer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <vector>

#include "der_rules.h"
#include "oid_names.h"
#include "text.h"
#include "unicode.h"

namespace tagsmith {

namespace {

using namespace std::string_view_literals;

// Nested contents are indented two spaces a level, up to this depth; deeper
// levels keep this indentation, so that a text of deep nesting grows linearly.
constexpr int kMaxIndentDepth = 24;

// The most octets in one hexadecimal literal line.
constexpr size_t kHexPerLine = 32;

// A string value longer than this, in characters of the text, is split into
// lines of about this many.
constexpr size_t kStringLine = 64;

// Object identifiers of more contents octets than this are shown in
// hexadecimal: no real one is near, and a dotted line must stay short.
constexpr size_t kMaxDottedOID = 1024;

// The text is handed on in chunks of about this size.
constexpr size_t kChunk = size_t{1} << 20;

size_t indentOf(int depth) { return 2 * static_cast<size_t>(std::min(depth, kMaxIndentDepth)); }

void indent(std::string& out, int depth) { out.append(indentOf(depth), ' '); }

void appendHexOctets(std::string& out, std::span<const uint8_t> octets) {
  const size_t at = out.size();
  out.resize(at + 2 * octets.size());
  char* p = out.data() + at;
  for (const uint8_t b : octets) {
    *p++ = kHexDigits[b >> 4];
    *p++ = kHexDigits[b & 0xF];
  }
}

// The characters of `octets` as hexadecimal lines of at most kHexPerLine
// octets at `depth`, with a comment of `noteSize` characters on the first.
size_t hexLinesSize(size_t octets, int depth, size_t noteSize) {
  const size_t lines = std::max<size_t>(1, (octets + kHexPerLine - 1) / kHexPerLine);
  return 2 * octets + lines * (indentOf(depth) + 3) + (noteSize ? noteSize + 4 : 0);
}

void appendDecimal(std::string& out, uint64_t v) {
  char digits[20];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

void appendSigned(std::string& out, int64_t v) {
  char digits[21];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

// ---------------------------------------------------------------------------
// String values.
//
// A string is first scanned, to learn whether its quoted form is kept and
// how long it is, and only then written: random octets are given up on
// after a few characters, and nothing is quoted in vain.

enum class StringForm { none, quoted, utf16, utf32 };

// The form that may show a primitive's contents as a string.
StringForm stringFormOf(const Tag& tag, size_t size) {
  if (tag.tagClass != kClassUniversal || tag.number == universal::kOctetString) return StringForm::quoted;
  switch (tag.number) {
    case universal::kObjectDescriptor:
    case universal::kUtf8String:
    case universal::kTime:
    case universal::kNumericString: case universal::kPrintableString: case universal::kT61String:
    case universal::kVideotexString: case universal::kIa5String:
    case universal::kUtcTime: case universal::kGeneralizedTime:
    case universal::kGraphicString: case universal::kVisibleString: case universal::kGeneralString:
    case universal::kDate: case universal::kTimeOfDay: case universal::kDateTime:
    case universal::kDuration: case universal::kOidIri: case universal::kRelativeOidIri:
      return StringForm::quoted;
    case universal::kUniversalString: return size % 4 == 0 ? StringForm::utf32 : StringForm::none;
    case universal::kBmpString: return size % 2 == 0 ? StringForm::utf16 : StringForm::none;
    default: return StringForm::none;
  }
}

// A character that stands as it is inside a string literal of the text:
// printable, and neither the quote nor the backslash.
bool standsAsIs(uint32_t cp) { return cp != '"' && cp != '\\' && isPrintable(cp); }

// The controls that plain text holds: tab, line feed, carriage return.
bool isTextControl(uint32_t cp) { return cp == '\t' || cp == '\n' || cp == '\r'; }

// What a piece of a string's text is: a character as it stands (or escaped
// as text allows: a quote, a backslash, a tab, a line end), an escape, or
// a further escape of the same character.
enum class Piece { plain, escaped, more };

// The pieces of a string's text, one character (or escape) at a time, for
// counting or for writing. `emit(text, Piece)` receives each piece and
// gives false to stop.
//
// A quoted string gives its octets as they stand, and each escape one octet;
// u"..." gives UTF-16 code units, an escape \uNNNN one unit as it is and
// \UNNNNNNNN a surrogate pair; U"..." gives one 32-bit value per character
// and per escape.
template <class Emit>
void forEachPiece(StringForm form, std::span<const uint8_t> contents, Emit&& emit) {
  char buf[12];
  auto escape = [&](char kind, uint32_t v, int digits) {
    buf[0] = '\\';
    buf[1] = kind;
    for (int k = 0; k < digits; ++k) buf[2 + k] = kHexDigits[(v >> (4 * (digits - 1 - k))) & 0xF];
    return std::string_view(buf, static_cast<size_t>(2 + digits));
  };
  auto plainOrEscaped = [&](uint32_t cp, const char* utf8, size_t n) -> bool {
    if (cp == '"' || cp == '\\') {
      buf[0] = '\\';
      buf[1] = static_cast<char>(cp);
      return emit(std::string_view(buf, 2), Piece::plain);
    }
    if (cp == '\n') return emit("\\n", Piece::plain);
    if (utf8) return emit(std::string_view(utf8, n), Piece::plain);
    std::string s;
    appendUTF8(s, cp);
    return emit(std::string_view(s), Piece::plain);
  };
  switch (form) {
    case StringForm::none:
      return;
    case StringForm::quoted: {
      const std::string_view s(reinterpret_cast<const char*>(contents.data()), contents.size());
      for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F) {  // ASCII: the common case
          if (!plainOrEscaped(c, s.data() + i, 1)) return;
          ++i;
          continue;
        }
        uint32_t cp = 0;
        const int n = c < 0x80 ? 1 : decodeUTF8(s.substr(i), cp);
        if (c < 0x80) cp = c;
        if (n > 0 && (standsAsIs(cp) || cp == '\n')) {
          if (!plainOrEscaped(cp, s.data() + i, static_cast<size_t>(n))) return;
          i += static_cast<size_t>(n);
          continue;
        }
        // Every octet of a character that does not stand as it is gets an
        // escape of its own: in a quoted string an escape is one octet.
        const size_t octets = static_cast<size_t>(std::max(n, 1));
        for (size_t k = 0; k < octets; ++k) {
          const auto b = static_cast<uint8_t>(s[i + k]);
          const Piece kind = k > 0 ? Piece::more : n == 1 && isTextControl(b) ? Piece::plain : Piece::escaped;
          if (!emit(escape('x', b, 2), kind)) return;
        }
        i += octets;
      }
      return;
    }
    case StringForm::utf16: {
      const size_t units = contents.size() / 2;
      auto unit = [&](size_t i) { return static_cast<uint32_t>(contents[2 * i] << 8 | contents[2 * i + 1]); };
      for (size_t i = 0; i < units; ++i) {
        const uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
          const uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
          ++i;
          if (!(standsAsIs(cp) ? plainOrEscaped(cp, nullptr, 0) : emit(escape('U', cp, 8), Piece::escaped))) return;
          continue;
        }
        const bool surrogate = u >= 0xD800 && u <= 0xDFFF;
        if (!surrogate && (standsAsIs(u) || u == '"' || u == '\\' || u == '\n')) {
          if (!plainOrEscaped(u, nullptr, 0)) return;
        } else if (!emit(escape('u', u, 4), isTextControl(u) ? Piece::plain : Piece::escaped)) {
          return;
        }
      }
      return;
    }
    case StringForm::utf32:
      for (size_t i = 0; i + 4 <= contents.size(); i += 4) {
        const uint32_t v = static_cast<uint32_t>(contents[i]) << 24 | static_cast<uint32_t>(contents[i + 1]) << 16 |
                           static_cast<uint32_t>(contents[i + 2]) << 8 | contents[i + 3];
        const bool ok = v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF);
        if (ok && (standsAsIs(v) || v == '"' || v == '\\' || v == '\n')) {
          if (!plainOrEscaped(v, nullptr, 0)) return;
        } else if (!emit(escape('U', v, 8), isTextControl(v) ? Piece::plain : Piece::escaped)) {
          return;
        }
      }
      return;
  }
}

std::string_view openQuote(StringForm form) {
  return form == StringForm::utf16 ? "u\"" : form == StringForm::utf32 ? "U\"" : "\"";
}

// What the scan of a string learned.
struct StringScan {
  bool keep = false;
  size_t textSize = 0;  // the characters between the quotes
  size_t lines = 1;     // the lines of kStringLine characters it is split into
};

// Scans a string: whether its quoted form is kept, and its size. Octets of
// no known type (an OCTET STRING, an implicitly tagged element) are a string
// only when they are plain text throughout (tab, line feed and carriage
// return allowed), as a name in [2 PRIMITIVE] or a message in an OCTET STRING
// are; a character string when at most one character in four is escaped.
StringScan scanString(const Tag& tag, std::span<const uint8_t> contents) {
  StringScan scan;
  const StringForm form = stringFormOf(tag, contents.size());
  if (form == StringForm::none || contents.empty()) return scan;
  const bool strict = tag.tagClass != kClassUniversal || tag.number == universal::kOctetString;
  // The most characters the contents can give, for an early end.
  const size_t maxCharacters = form == StringForm::utf32 ? contents.size() / 4
                               : form == StringForm::utf16 ? contents.size() / 2
                                                           : contents.size();
  size_t characters = 0, escapes = 0, line = 0;
  bool failed = false;
  forEachPiece(form, contents, [&](std::string_view piece, Piece kind) {
    characters += kind != Piece::more;
    if (kind == Piece::escaped && (strict || ++escapes * 4 > maxCharacters)) {
      failed = true;
      return false;
    }
    if (line > 0 && line + piece.size() > kStringLine) {
      ++scan.lines;
      line = 0;
    }
    line += piece.size();
    scan.textSize += piece.size();
    return true;
  });
  scan.keep = !failed && (strict || escapes * 4 <= characters);
  return scan;
}

// ---------------------------------------------------------------------------
// Values and notes.

// The small values: BOOLEAN, INTEGER, ENUMERATED, OBJECT IDENTIFIER. Gives
// false, leaving `out` as it was, for contents that are best shown otherwise.
bool appendSmallValue(std::string& out, const Tag& tag, std::span<const uint8_t> contents, std::string_view& name) {
  if (tag.tagClass != kClassUniversal || tag.constructed || contents.empty()) return false;
  switch (tag.number) {
    case universal::kBoolean:
      if (contents.size() != 1 || (contents[0] != 0x00 && contents[0] != 0xFF)) return false;
      out += contents[0] ? "TRUE" : "FALSE";
      return true;
    case universal::kInteger:
    case universal::kEnumerated: {
      const auto v = readInteger(contents);
      if (!v) return false;
      appendSigned(out, *v);
      return true;
    }
    case universal::kObjectIdentifier: {
      if (contents.size() > kMaxDottedOID) return false;
      const size_t mark = out.size();
      if (!appendObjectIdentifierText(out, contents)) return false;
      name = oidName(std::string_view(out).substr(mark));
      return true;
    }
    default:
      return false;
  }
}

// The set bits of a short BIT STRING (at most four octets after the count
// of unused bits), numbered from 0 at the first octet's high bit as X.680
// numbers named bits: "bits 0, 2", "no bits set".
void appendBitsNote(std::string& note, std::span<const uint8_t> contents) {
  if (contents.size() < 2 || contents.size() > 5 || contents[0] > 7) return;
  const size_t bits = 8 * (contents.size() - 1) - contents[0];
  std::string list;
  for (size_t b = 0; b < bits; ++b) {
    if ((contents[1 + b / 8] >> (7 - b % 8) & 1) == 0) continue;
    list += list.empty() ? "" : ", ";
    appendDecimal(list, b);
  }
  if (list.empty()) {
    note = "no bits set";
  } else {
    note = list.find(',') == std::string::npos ? "bit " : "bits ";
    note += list;
  }
}

constexpr std::string_view kEndOfContentsNote = "end-of-contents where no indefinite length is open";

bool isEndOfContents(const ElementHeader& h, std::span<const uint8_t> contents) {
  return h.tag == Tag{kClassUniversal, universal::kEndOfContents, false, 0} && contents.empty() &&
         h.length.longForm == 0 && !h.length.indefinite;
}

// The comment of a primitive element whose contents are shown by `value`
// (empty for hexadecimal), `name` the OID's name.
void primitiveNote(const ElementHeader& h, std::span<const uint8_t> contents, std::string_view name,
                   std::string& note) {
  note.clear();
  if (isEndOfContents(h, contents)) {
    note = kEndOfContentsNote;
  } else if (!name.empty()) {
    note = name;
  } else if (h.tag.tagClass == kClassUniversal && h.tag.number == universal::kBitString && !h.tag.constructed) {
    appendBitsNote(note, contents);
  }
}

// ---------------------------------------------------------------------------
// The printer itself.

constexpr std::string_view kRunNote =
    "the rest in hexadecimal: as elements its text would pass 6 characters an octet";
constexpr std::string_view kCloseTextMax = "}\n";

// What a hexadecimal run may cost beyond 3.6 characters an octet: a line
// begun, at the deepest indentation, and the note.
constexpr size_t kRunReserve = 2 * kMaxIndentDepth + 3 + 4 + kRunNote.size();
static_assert(kRunReserve <= kTextSlack);
// A run takes at most 2 + (2·24 + 3) / 32 < 3.6 characters an octet besides
// kRunReserve, below the bound's rate.
static_assert(kTextPerOctet >= 4);

class TextSink {
 public:
  TextSink(std::span<const uint8_t> in, const DerChecker& checker, const TextWriter& write)
      : in_(in), checker_(checker), write_(write) {
    out_.reserve(std::min(kChunk, kTextPerOctet * in.size() + kTextSlack) + 4096);
    pending_ = kRunReserve;  // for a run at the top level
  }

  void finish() {
    if (runDepth_ >= 0) endRun();
    flush();
  }

  void open(const ElementHeader& h, ContentsForm form, int depth) {
    const size_t end = h.contentsOffset() + (form == ContentsForm::encapsulated && h.tag.number == universal::kBitString ? 1 : 0);
    if (inRun(depth)) return runOctets(h.offset, end);
    spill();
    const auto& found = departuresAt(h.offset);
    const size_t mark = out_.size();
    if (form == ContentsForm::openEnded) {
      indent(out_, depth);
      appendTagText(out_, h.tag);
      out_ += " `80`"sv;
      // The departures say that no end-of-contents ends it.
      endLine(found.empty() ? openNote(form) : "", found);
    } else {
      header(h, depth);
      out_ += " {"sv;
      braceAt_ = out_.size();
      endLine({}, found);
      if (form == ContentsForm::encapsulated && h.tag.number == universal::kBitString) {
        indent(out_, depth + 1);
        out_ += "`00`  # no unused bits\n"sv;
      }
    }
    const size_t reserve = kRunReserve + (form == ContentsForm::openEnded ? 0 : closeSize(depth));
    if (!fits(end, reserve)) {
      out_.resize(mark);
      return startRun(depth, h.offset, end);
    }
    pending_ += reserve;
    if (form != ContentsForm::openEnded) openedAt_ = out_.size();
  }

  void primitive(const ElementHeader& h, std::span<const uint8_t> contents, int depth) {
    const size_t end = h.contentsOffset() + contents.size();
    if (inRun(depth)) return runOctets(h.offset, end);
    spill();
    const auto& found = departuresAt(h.offset);
    const size_t mark = out_.size();
    header(h, depth);
    std::string& note = note_;  // its buffer kept from element to element
    if (contents.empty()) {
      out_ += " {}"sv;
      // End-of-contents where no indefinite length is open: the departures say so.
      primitiveNote(h, contents, {}, note);
      if (!found.empty() && isEndOfContents(h, contents)) note.clear();
      endLine(note, found);
      if (!fits(end, 0)) {
        out_.resize(mark);
        startRun(depth, h.offset, end);
      }
      return;
    }
    // A small value on the element's line.
    out_ += " { "sv;
    std::string_view name;
    if (appendSmallValue(out_, h.tag, contents, name)) {
      out_ += " }"sv;
      primitiveNote(h, contents, name, note);
      endLine(note, found);
      if (!fits(end, 0)) {
        out_.resize(mark);
        startRun(depth, h.offset, end);
      }
      return;
    }
    out_.resize(out_.size() - 3);
    primitiveNote(h, contents, {}, note);
    note = commentOf(note, found);
    const size_t noteSize = note.empty() ? 0 : note.size() + 4;
    const size_t headerSize = out_.size() - mark;
    const size_t closeLine = indentOf(depth) + 2;
    // A string, on the element's line or split into lines of its own.
    const StringScan scan = scanString(h.tag, contents);
    if (scan.keep) {
      const StringForm form = stringFormOf(h.tag, contents.size());
      const size_t quotes = openQuote(form).size() + 1;
      const bool oneLine = scan.lines == 1;
      const size_t size = oneLine ? headerSize + 3 + quotes + scan.textSize + 2 + noteSize + 1
                                  : headerSize + 3 + noteSize + scan.textSize +
                                        scan.lines * (indentOf(depth + 1) + quotes + 1) + closeLine;
      if (!fitsSize(size, end)) {
        out_.resize(mark);
        return startRun(depth, h.offset, end);
      }
      if (oneLine) {
        out_ += " { "sv;
        out_ += openQuote(form);
        forEachPiece(form, contents, [&](std::string_view piece, Piece) {
          out_ += piece;
          return true;
        });
        out_ += "\" }"sv;
        appendNote(note);
        out_ += '\n';
        return;
      }
      out_ += " {"sv;
      appendNote(note);
      out_ += '\n';
      size_t line = 0;
      indent(out_, depth + 1);
      out_ += openQuote(form);
      forEachPiece(form, contents, [&](std::string_view piece, Piece) {
        if (line > 0 && line + piece.size() > kStringLine) {
          out_ += "\"\n"sv;
          spill();
          indent(out_, depth + 1);
          out_ += openQuote(form);
          line = 0;
        }
        out_ += piece;
        line += piece.size();
        return true;
      });
      out_ += "\"\n"sv;
      indent(out_, depth);
      out_ += "}\n"sv;
      return;
    }
    // Hexadecimal.
    if (contents.size() <= kHexPerLine) {
      if (!fitsSize(headerSize + 3 + 2 * contents.size() + 4 + noteSize + 1, end)) {
        out_.resize(mark);
        return startRun(depth, h.offset, end);
      }
      out_ += " { `"sv;
      appendHexOctets(out_, contents);
      out_ += "` }"sv;
      appendNote(note);
      out_ += '\n';
      return;
    }
    if (!fitsSize(headerSize + 3 + noteSize + hexLinesSize(contents.size(), depth + 1, 0) + closeLine, end)) {
      out_.resize(mark);
      return startRun(depth, h.offset, end);
    }
    out_ += " {"sv;
    appendNote(note);
    out_ += '\n';
    hexLines(contents, depth + 1, {});
    indent(out_, depth);
    out_ += "}\n"sv;
  }

  void close(ContentsForm form, size_t contentsEnd, bool endOfContents, int depth) {
    if (inRun(depth)) {
      if (endOfContents) runOctets(contentsEnd, contentsEnd + 2);
      return;
    }
    bool ranInside = false;
    if (runDepth_ >= 0) {  // the run in this element's contents ends with it
      endRun();
      ranInside = true;
    }
    if (form == ContentsForm::openEnded) {
      if (!ranInside) pending_ -= kRunReserve;
      return;
    }
    pending_ -= closeSize(depth) + (ranInside ? 0 : kRunReserve);
    if (out_.size() == openedAt_) {  // no contents: "{}" on the opening line
      out_.insert(braceAt_, 1, '}');
      openedAt_ = SIZE_MAX;
      return;
    }
    spill();
    indent(out_, depth);
    out_ += "}\n"sv;
  }

  void noise(size_t offset, std::span<const uint8_t> octets, const NoiseReason& why, int depth) {
    const size_t end = offset + octets.size();
    if (inRun(depth)) return runOctets(offset, end);
    spill();
    const auto& found = departuresAt(offset);
    std::string note;
    if (found.empty()) {
      note = noiseNote(octets, why);
    } else {  // the departures say why
      note = commentOf(noiseCount(octets.size()), found);
    }
    if (!fitsSize(hexLinesSize(octets.size(), depth, note.size()), end)) return startRun(depth, offset, end);
    hexLines(octets, depth, note);
  }

 private:
  // The characters of an element's closing line.
  static size_t closeSize(int depth) { return indentOf(depth) + kCloseTextMax.size(); }

  bool inRun(int depth) const { return runDepth_ >= 0 && depth >= runDepth_; }

  // Whether the text written, with what is in out_, and the closing lines
  // and runs the open elements may still need (with `reserve` more), stays
  // within the bound once the octets up to `end` are shown.
  bool fits(size_t end, size_t reserve) const {
    return flushed_ + out_.size() + pending_ + reserve <= kTextPerOctet * end + kTextSlack;
  }
  // The same for `size` characters more.
  bool fitsSize(size_t size, size_t end) const { return flushed_ + out_.size() + size + pending_ <= kTextPerOctet * end + kTextSlack; }

  void header(const ElementHeader& h, int depth) {
    indent(out_, depth);
    appendTagText(out_, h.tag);
    if (h.length.indefinite || h.length.longForm != 0) {
      out_ += ' ';
      appendLengthModifier(out_, h.length);
    }
  }

  // The departures at `offset`: the checker has just seen the event there.
  const DeparturesHere& departuresAt([[maybe_unused]] size_t offset) const {
    assert(checker_.found().offset() == offset);
    return checker_.found();
  }

  // A comment of `note` and the departures.
  static std::string commentOf(std::string_view note, const DeparturesHere& found) {
    std::string comment(note);
    if (!found.empty()) {
      if (!comment.empty()) comment += "; "sv;
      appendDepartureNote(comment, found);
    }
    return comment;
  }

  // Ends a line with a comment of `note` and the departures, when there are any.
  void endLine(std::string_view note, const DeparturesHere& found) {
    if (found.empty()) {
      appendNote(note);
    } else {
      appendNote(commentOf(note, found));
    }
    out_ += '\n';
  }

  void appendNote(std::string_view note) {
    if (!note.empty()) out_.append("  # "sv).append(note);
  }

  // Octets as hexadecimal literals of at most kHexPerLine octets a line,
  // each line indented to `depth`, the first one followed by `note`.
  void hexLines(std::span<const uint8_t> octets, int depth, std::string_view note) {
    size_t i = 0;
    do {
      const size_t n = std::min(kHexPerLine, octets.size() - i);
      indent(out_, depth);
      out_ += '`';
      appendHexOctets(out_, octets.subspan(i, n));
      out_ += '`';
      if (i == 0) appendNote(note);
      out_ += '\n';
      i += n;
      spill();
    } while (i < octets.size());
  }

  // The rest of the contents of the element open at `depth` - 1 (or of the
  // input, at depth 0), from `from` on, as one hexadecimal run.
  void startRun(int depth, size_t from, size_t to) {
    runDepth_ = depth;
    runLineOctets_ = 0;
    runFirstLine_ = true;
    pending_ -= kRunReserve;
    runOctets(from, to);
  }

  void runOctets(size_t from, size_t to) {
    while (from < to) {
      if (runLineOctets_ == 0) {
        spill();
        indent(out_, runDepth_);
        out_ += '`';
      }
      const size_t n = std::min(kHexPerLine - runLineOctets_, to - from);
      appendHexOctets(out_, in_.subspan(from, n));
      from += n;
      runLineOctets_ += n;
      if (runLineOctets_ == kHexPerLine) endRunLine();
    }
  }

  void endRunLine() {
    out_ += '`';
    if (runFirstLine_) appendNote(kRunNote);
    out_ += '\n';
    runFirstLine_ = false;
    runLineOctets_ = 0;
  }

  void endRun() {
    if (runLineOctets_ > 0) endRunLine();
    runDepth_ = -1;
  }

  // Hands on the text made so far once it fills a chunk. Called only where
  // nothing written may still be taken back.
  void spill() {
    openedAt_ = SIZE_MAX;
    if (out_.size() >= kChunk) flush();
  }

  void flush() {
    if (out_.empty()) return;
    write_(out_);
    flushed_ += out_.size();
    out_.clear();
  }

  std::span<const uint8_t> in_;
  const DerChecker& checker_;  // the departures from DER at each event
  size_t braceAt_ = 0;  // just after the "{" of the last opening line
  const TextWriter& write_;
  std::string out_;          // the text not handed on yet
  std::string note_;         // a primitive element's note
  size_t flushed_ = 0;       // the characters handed on
  size_t pending_ = 0;       // the closing lines and runs the open elements may still need
  size_t openedAt_ = SIZE_MAX;  // the size of out_ just after an opening " {\n", until anything follows it
  int runDepth_ = -1;        // the depth of the events shown in the hexadecimal run, -1 for none
  size_t runLineOctets_ = 0;  // the octets on the run's current line
  bool runFirstLine_ = true;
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
    s += "long-form:"sv;
    appendSigned(s, tag.longForm);
    s += ' ';
  }
  if (row) {
    s += row->name;
    if (tag.constructed != row->constructed) s += tag.constructed ? " CONSTRUCTED" : " PRIMITIVE";
  } else {
    switch (tag.tagClass) {
      case kClassUniversal: s += "UNIVERSAL "sv; break;
      case kClassApplication: s += "APPLICATION "sv; break;
      case kClassPrivate: s += "PRIVATE "sv; break;
      default: break;
    }
    appendDecimal(s, tag.number);
    if (!tag.constructed) s += " PRIMITIVE"sv;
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
    s += "indefinite"sv;
  } else if (length.longForm != 0) {
    s += "long-form:"sv;
    appendSigned(s, length.longForm);
  }
}

void describePrimitive(const ElementHeader& h, std::span<const uint8_t> contents, std::string& value,
                       std::string& note) {
  value.clear();
  std::string_view name;
  if (!appendSmallValue(value, h.tag, contents, name) && !h.tag.constructed && scanString(h.tag, contents).keep) {
    const StringForm form = stringFormOf(h.tag, contents.size());
    value += openQuote(form);
    forEachPiece(form, contents, [&](std::string_view piece, Piece) {
      value += piece;
      return true;
    });
    value += '"';
  }
  primitiveNote(h, contents, name, note);
}

bool departuresReplace(std::string_view note) {
  return note == kEndOfContentsNote || note == openNote(ContentsForm::openEnded);
}

std::string openNote(ContentsForm form) {
  return form == ContentsForm::openEnded ? "indefinite length without end-of-contents" : "";
}

std::string noiseCount(size_t octets) {
  return std::to_string(octets) + (octets == 1 ? " octet that is no element" : " octets that are no element");
}

std::string noiseNote(std::span<const uint8_t> octets, const NoiseReason& why) {
  std::string note = std::to_string(octets.size());
  if (why.kind == NoiseReason::Kind::endOfContentsRun)
    return note + " octets of end-of-contents where no indefinite length is open";
  note += octets.size() == 1 ? " octet that is no element: " : " octets that are no element: ";
  switch (why.kind) {
    case NoiseReason::Kind::truncatedTag: note += "the identifier octets are cut short"sv; break;
    case NoiseReason::Kind::tagNumberTooLarge: note += "a tag number beyond 32 bits"sv; break;
    case NoiseReason::Kind::truncatedLength: note += "the length octets are cut short"sv; break;
    case NoiseReason::Kind::lengthBeyond:
      note += "a length of " + declaredLengthText(octets, why.declared) +
              " is declared and " + std::to_string(why.remaining) + (why.remaining == 1 ? " octet remains" : " octets remain");
      break;
    case NoiseReason::Kind::endOfContentsRun: break;
  }
  return note;
}

void decompileTo(std::span<const uint8_t> in, const TextWriter& write) {
  DerChecker checker(in);
  TextSink sink(in, checker, write);
  walkChecked(in, checker, sink);
  sink.finish();
}

std::string decompileOctets(std::span<const uint8_t> in) {
  std::string text;
  decompileTo(in, [&text](std::string_view chunk) { text += chunk; });
  return text;
}

}  // namespace tagsmith
