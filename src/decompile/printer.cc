#include "decompile/printer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/capacity.h"
#include "check/checker.h"
#include "decompile/oid_names.h"
#include "base/text.h"
#include "base/unicode.h"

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

// The deepest indentation, in characters.
constexpr size_t kMaxIndent = 2 * kMaxIndentDepth;

constexpr std::array<char, kMaxIndent> kSpaces = [] {
  std::array<char, kMaxIndent> a{};
  a.fill(' ');
  return a;
}();

// The text not handed on yet, in a plain array. A piece of text of known
// greatest size asks for room once (`room`) and is then written by `put`,
// which checks nothing; `append` asks for its own room. The writes are
// inlined where they are made: each is a few instructions.
class TextBuffer {
 public:
  TextBuffer() = default;
  // Writes into `room`, which it does not own, until it needs more.
  explicit TextBuffer(std::span<char> room) : data_(room.data()), capacity_(room.size()) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_, size_}; }

  // Room for `n` more characters.
  [[gnu::always_inline]] void room(size_t n) {
    if (capacity_ - size_ < n) grow(n);
  }
  [[gnu::always_inline]] void put(char c) { data_[size_++] = c; }
  [[gnu::always_inline]] void put(std::string_view s) {
    std::memcpy(data_ + size_, s.data(), s.size());
    size_ += s.size();
  }
  // The indentation of `depth`, in room for kMaxIndent characters.
  [[gnu::always_inline]] void putIndent(int depth) {
    std::memcpy(data_ + size_, kSpaces.data(), kMaxIndent);  // a fixed size: no call
    size_ += indentOf(depth);
  }
  // The octets in hexadecimal, in room for two characters each.
  void putHex(std::span<const uint8_t> octets) {
    writeHex(data_ + size_, octets.data(), octets.size());
    size_ += 2 * octets.size();
  }
  char* cursor() { return data_ + size_; }
  // Room for `n` more characters, and where they go: a piece written through
  // a local pointer, which `moveTo` then takes, is not slowed by reloading
  // the buffer's members after each character.
  [[gnu::always_inline]] char* take(size_t n) {
    room(n);
    return data_ + size_;
  }
  [[gnu::always_inline]] void moveTo(const char* end) { size_ = static_cast<size_t>(end - data_); }

  [[gnu::always_inline]] void append(std::string_view s) {
    room(s.size());
    put(s);
  }
  void truncate(size_t size) { size_ = size; }
  void insert(size_t at, char c) {
    room(1);
    std::memmove(data_ + at + 1, data_ + at, size_ - at);
    data_[at] = c;
    ++size_;
  }
  void clear() { size_ = 0; }

 private:
  [[gnu::noinline]] void grow(size_t n) {
    size_t capacity = std::max(2 * capacity_, size_ + n);
    WritableBuffer data = allocateWritable(capacity);
    if (size_ > 0) std::memcpy(data.get(), data_, size_);
    owned_ = std::move(data);
    data_ = owned_.get();
    capacity_ = capacity;
  }

  WritableBuffer owned_;  // the room, unless given
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Writes through a local pointer (TextBuffer::take): each gives the end of
// what it wrote.
[[gnu::always_inline]] inline char* copyText(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}
// The indentation of `depth`, in room for kMaxIndent characters.
[[gnu::always_inline]] inline char* copyIndent(char* p, int depth) {
  std::memcpy(p, kSpaces.data(), kMaxIndent);  // a fixed size: no call
  return p + indentOf(depth);
}

// The characters the bound counts of `octets` as hexadecimal lines of at
// most kHexPerLine octets, with a comment of `noteSize` characters on the
// first (their indentation is not counted).
size_t hexLinesSize(size_t octets, size_t noteSize) {
  const size_t lines = std::max<size_t>(1, (octets + kHexPerLine - 1) / kHexPerLine);
  return 2 * octets + lines * 3 + (noteSize ? noteSize + 4 : 0);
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
    char encoded[4];
    return emit(std::string_view(encoded, writeUTF8(encoded, cp)), Piece::plain);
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

// The octets that stand as they are, as one character each, in a quoted
// string: printable ASCII but the quote and the backslash (standsAsIs below
// 0x80).
constexpr std::array<bool, 256> kPlainAscii = [] {
  std::array<bool, 256> a{};
  for (size_t c = 0x20; c < 0x7F; ++c) a[c] = c != '"' && c != '\\';
  return a;
}();

// The octets of one character unit of a string form.
size_t unitOctets(StringForm form) {
  return form == StringForm::utf32 ? 4 : form == StringForm::utf16 ? 2 : 1;
}

// Whether the unit at `p`, of `width` octets, is a character of kPlainAscii.
template <size_t width>
inline bool isPlainUnit(const uint8_t* p) {
  if constexpr (width == 1) return kPlainAscii[p[0]];
  if constexpr (width == 2) return p[0] == 0 && kPlainAscii[p[1]];
  if constexpr (width == 4) return (p[0] | p[1] | p[2]) == 0 && kPlainAscii[p[3]];
}

// Fast route of forEachPiece (the general route, which it must agree with):
// a run of plain ASCII characters, which forEachPiece gives as one piece of
// one character each (Piece::plain), goes to `sink.run(first, count, width)`
// whole, `first` its first octet, `count` its characters and `width` the
// octets of each; the octets between runs go through forEachPiece to
// `sink.piece(text, Piece)`. The pieces are the same: forEachPiece reads no
// character across a plain ASCII one (no UTF-8 sequence and no surrogate pair
// holds one), so cutting its contents before and after one changes nothing.
// fuzz_decompile compares the texts of both routes. Either call gives false
// to stop.
template <size_t width, class Sink>
void forEachRunOf(StringForm form, std::span<const uint8_t> contents, Sink& sink) {
  const uint8_t* const p = contents.data();
  const size_t n = contents.size() - contents.size() % width;
  size_t i = 0;
  while (i < n) {
    size_t j = i;
    while (j < n && isPlainUnit<width>(p + j)) j += width;
    if (j > i) {
      if (!sink.run(p + i, (j - i) / width, width)) return;
      i = j;
    }
    while (j < n && !isPlainUnit<width>(p + j)) j += width;
    if (j > i) {
      bool go = true;
      forEachPiece(form, contents.subspan(i, j - i), [&](std::string_view piece, Piece kind) {
        return go = sink.piece(piece, kind);
      });
      if (!go) return;
    }
    i = j;
  }
}

template <class Sink>
void forEachRun(StringForm form, std::span<const uint8_t> contents, Sink& sink) {
  switch (unitOctets(form)) {
    case 1: return forEachRunOf<1>(form, contents, sink);
    case 2: return forEachRunOf<2>(form, contents, sink);
    default: return forEachRunOf<4>(form, contents, sink);
  }
}

// The pieces of a string through the fast route, or through the general
// one alone.
template <class Sink>
void forEachPieceOrRun(StringForm form, std::span<const uint8_t> contents, FastPaths paths, Sink& sink) {
  if (paths == FastPaths::on) return forEachRun(form, contents, sink);
  forEachPiece(form, contents, [&](std::string_view piece, Piece kind) { return sink.piece(piece, kind); });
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

// The scan's count of a string's pieces (forEachRun's sink).
class StringCounter {
 public:
  StringCounter(bool strict, size_t maxCharacters) : strict_(strict), maxCharacters_(maxCharacters) {}

  bool piece(std::string_view piece, Piece kind) {
    characters_ += kind != Piece::more;
    if (kind == Piece::escaped && (strict_ || ++escapes_ * 4 > maxCharacters_)) {
      failed_ = true;
      return false;
    }
    if (line_ > 0 && line_ + piece.size() > kStringLine) {
      ++scan_.lines;
      line_ = 0;
    }
    line_ += piece.size();
    scan_.textSize += piece.size();
    return true;
  }

  // As `count` pieces of one plain character.
  bool run(const uint8_t*, size_t count, size_t) {
    characters_ += count;
    scan_.textSize += count;
    while (count > 0) {
      if (line_ >= kStringLine) {
        ++scan_.lines;
        line_ = 0;
      }
      const size_t take = std::min(count, kStringLine - line_);
      line_ += take;
      count -= take;
    }
    return true;
  }

  StringScan result() {
    scan_.keep = !failed_ && (strict_ || escapes_ * 4 <= characters_);
    return scan_;
  }
  size_t lines() const { return scan_.lines; }

 private:
  bool strict_;
  size_t maxCharacters_;
  size_t characters_ = 0, escapes_ = 0, line_ = 0;
  bool failed_ = false;
  StringScan scan_;
};

// Scans a string: whether its quoted form is kept, and its size. Octets of
// no known type (an OCTET STRING, an implicitly tagged element) are a string
// only when they are plain text throughout (tab, line feed and carriage
// return allowed), as a name in [2 PRIMITIVE] or a message in an OCTET STRING
// are; a character string when at most one character in four is escaped.
StringCounter counterOf(const Tag& tag, std::span<const uint8_t> contents, StringForm form) {
  const bool strict = tag.tagClass != kClassUniversal || tag.number == universal::kOctetString;
  // The most characters the contents can give, for an early end.
  return StringCounter(strict, contents.size() / unitOctets(form));
}

StringScan scanString(const Tag& tag, std::span<const uint8_t> contents, FastPaths paths) {
  const StringForm form = stringFormOf(tag, contents.size());
  if (form == StringForm::none || contents.empty()) return {};
  StringCounter counter = counterOf(tag, contents, form);
  forEachPieceOrRun(form, contents, paths, counter);
  return counter.result();
}

// Writes `count` plain ASCII characters of `width` octets each, from `first`.
void putRun(TextBuffer& out, const uint8_t* first, size_t count, size_t width) {
  out.room(count);
  if (width == 1) {
    out.put(std::string_view(reinterpret_cast<const char*>(first), count));
  } else {
    for (size_t k = 0; k < count; ++k) out.put(static_cast<char>(first[k * width + width - 1]));
  }
}

// Fast path of scanString and the writing of a string that takes one line
// (the general path, which it must agree with; fuzz_decompile compares the
// texts of both): the pieces are written as they are counted, and the
// caller takes them back where the string is not kept or takes more lines.
class OneLineString {
 public:
  OneLineString(StringCounter counter, TextBuffer& out) : counter_(counter), out_(out) {}

  bool piece(std::string_view piece, Piece kind) {
    if (!counter_.piece(piece, kind)) return false;
    if (counter_.lines() > 1) return false;
    out_.append(piece);
    return true;
  }

  bool run(const uint8_t* first, size_t count, size_t width) {
    counter_.run(first, count, width);
    if (counter_.lines() > 1) return false;
    putRun(out_, first, count, width);
    return true;
  }

  // Whether the string takes more than one line: then it was not all written.
  bool longer() const { return counter_.lines() > 1; }
  StringScan result() { return counter_.result(); }

 private:
  StringCounter counter_;
  TextBuffer& out_;
};

// ---------------------------------------------------------------------------
// Values and notes.

// Writes an OBJECT IDENTIFIER's dotted text and finds its name, or gives
// false, leaving `out` as it was, where writeObjectIdentifierText does.
bool appendObjectIdentifierValue(TextBuffer& out, std::span<const uint8_t> contents, std::string_view& name) {
  out.room(kMaxObjectIdentifierText * (contents.size() + 1));
  const char* const begin = out.cursor();
  const char* const end = writeObjectIdentifierText(out.cursor(), contents);
  if (!end) return false;
  out.moveTo(end);
  name = oidName(std::string_view(begin, static_cast<size_t>(end - begin)));
  return true;
}

// Fast path of appendObjectIdentifierValue (the general path, which it must
// agree with; fuzz_decompile compares the texts of both): the dotted texts
// and names of identifiers of up to kOctets contents octets, kept by their
// contents as the general path first makes them. Identifiers repeat: a
// certificate holds a few dozen, most of them in every certificate.
class OidMemo {
 public:
  bool append(TextBuffer& out, std::span<const uint8_t> contents, std::string_view& name) {
    if (contents.size() > kOctets) return appendObjectIdentifierValue(out, contents, name);
    uint32_t hash = static_cast<uint32_t>(contents.size());
    for (const uint8_t b : contents) hash = hash * 31 + b;
    Entry& e = entries_[(hash ^ hash >> 11) % kEntries];
    if (e.size == contents.size() && std::equal(contents.begin(), contents.end(), e.contents.begin())) {
      out.append(e.text);
      name = e.name;
      return true;
    }
    const size_t mark = out.size();
    if (!appendObjectIdentifierValue(out, contents, name)) return false;
    e.size = contents.size();
    std::copy(contents.begin(), contents.end(), e.contents.begin());
    e.text.assign(out.view().substr(mark));
    e.name = name;
    return true;
  }

 private:
  static constexpr size_t kOctets = 24;
  static constexpr size_t kEntries = 256;
  struct Entry {
    size_t size = 0;  // of the contents; 0 for none (an identifier has at least one octet)
    std::array<uint8_t, kOctets> contents{};
    std::string text;
    std::string_view name;
  };
  std::array<Entry, kEntries> entries_;
};

// The small values: BOOLEAN, INTEGER, ENUMERATED, OBJECT IDENTIFIER. Gives
// false, leaving `out` as it was, for contents that are best shown otherwise.
// Identifiers go through `memo` where there is one.
bool appendSmallValue(TextBuffer& out, const Tag& tag, std::span<const uint8_t> contents, std::string_view& name,
                      OidMemo* memo) {
  if (tag.tagClass != kClassUniversal || tag.constructed || contents.empty()) return false;
  switch (tag.number) {
    case universal::kBoolean:
      if (contents.size() != 1 || (contents[0] != 0x00 && contents[0] != 0xFF)) return false;
      out.append(contents[0] ? "TRUE"sv : "FALSE"sv);
      return true;
    case universal::kInteger:
    case universal::kEnumerated: {
      const auto v = readInteger(contents);
      if (!v) return false;
      out.room(20);
      out.moveTo(std::to_chars(out.cursor(), out.cursor() + 20, *v).ptr);
      return true;
    }
    case universal::kObjectIdentifier:
      if (contents.size() > kMaxDottedOID) return false;
      return memo ? memo->append(out, contents, name) : appendObjectIdentifierValue(out, contents, name);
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
static_assert(kTextPerOctet == 6);
constexpr std::string_view kCloseTextMax = "}\n";

// What a hexadecimal run may cost, in the characters the bound counts,
// beyond 2 + 3 / 32 characters an octet: a line begun and the note.
constexpr size_t kRunReserve = 3 + 4 + kRunNote.size();
static_assert(kRunReserve <= kTextSlack);
// A run takes at most 2 + 3 / 32 characters an octet besides kRunReserve
// (a line of one octet 5), below the bound's rate.
static_assert(kTextPerOctet >= 5);

// The texts of the tags of one identifier octet (a number below 31 and no
// long form), by that octet, each made once by appendTagText: the fast path
// of appendTagText, which it must agree with (fuzz_decompile compares the
// texts of both).
const std::array<std::string, 256>& shortTagTexts() {
  static const std::array<std::string, 256> texts = [] {
    std::array<std::string, 256> t;
    for (uint32_t id = 0; id < 256; ++id) {
      if ((id & 0x1F) == 0x1F) continue;  // the long form of the tag number
      appendTagText(t[id], Tag{static_cast<Class>(id & 0xC0), id & 0x1F, (id & 0x20) != 0, 0});
    }
    return t;
  }();
  return texts;
}

// Where the text stands between two events of the walk: all that the text
// of the events after it depends on, besides the octets and the elements
// open there.
struct TextState {
  size_t written = 0;            // the characters before it
  size_t pending = kRunReserve;  // what the open elements may still need, and a run at the top level
  int runDepth = -1;             // the depth of the hexadecimal run that goes on, -1 for none
  size_t runLineOctets = 0;
  bool runFirstLine = true;
};

class TextSink {
 public:
  // `octets`: about how many octets it is to print, for its first room
  // (roomFor), in `room` when that is large enough.
  TextSink(std::span<const uint8_t> in, const DerChecker& checker, const TextWriter& write, FastPaths paths,
           size_t octets, TextBuffer room = TextBuffer())
      : in_(in),
        checker_(checker),
        write_(write),
        paths_(paths),
        tagTexts_(paths == FastPaths::on ? &shortTagTexts() : nullptr),
        oidMemo_(paths == FastPaths::on ? std::make_unique<OidMemo>() : nullptr),
        out_(std::move(room)),
        firstRoom_(roomFor(octets)) {
    out_.room(firstRoom_);
    pending_ = kRunReserve;  // for a run at the top level
  }

  // The room the text of `octets` octets is given at first.
  static size_t roomFor(size_t octets) { return std::min(kChunk, kTextPerOctet * octets + kTextSlack) + 4096; }

  void finish() {
    if (runDepth_ >= 0) endRun();
    flush();
  }

  // Between events: where the text stands, and going on from where another
  // sink left it (with out_ empty).
  TextState state() const {
    return TextState{counted(), pending_, runDepth_, runLineOctets_, runFirstLine_};
  }
  void resume(const TextState& s) {
    assert(out_.empty());
    flushed_ = s.written;
    uncounted_ = 0;
    forgetMarks();
    pending_ = s.pending;
    runDepth_ = s.runDepth;
    runLineOctets_ = s.runLineOctets;
    runFirstLine_ = s.runFirstLine;
    headroom_ = SIZE_MAX;
  }
  // The most characters that the text before the events since resume()
  // could have had beyond what resume() said, for every decision to
  // keep a text within the bound to come out the same: the least margin
  // of those decisions. (Those that did not keep the text come out the same
  // for any more.)
  size_t headroom() const { return headroom_; }
  // Gives the text not handed on yet, and takes `buffer`'s room for what
  // follows.
  void takeText(TextBuffer& buffer) {
    buffer.clear();
    std::swap(out_, buffer);
    flushed_ += buffer.size();
    out_.room(firstRoom_);
  }

  // Hands on the text made so far.
  void flush() {
    forgetMarks();
    if (out_.empty()) return;
    write_(out_.view());
    flushed_ += out_.size();
    out_.clear();
  }

  [[gnu::always_inline]] void open(const ElementHeader& h, ContentsForm form, int depth) {
    const size_t end = h.contentsOffset() + (form == ContentsForm::encapsulated && h.tag.number == universal::kBitString ? 1 : 0);
    if (inRun(depth)) return runOctets(h.offset, end);
    spill();
    const auto& found = departuresAt(h.offset);
    const Mark mark = markHere();
    if (form == ContentsForm::openEnded) {
      putTag(h, depth);
      out_.append(" `80`"sv);
      // The departures say that no end-of-contents ends it.
      endNamedLine(found.empty() ? openNote(form) : "", found);
    } else {
      header(h, depth);
      out_.append(" {"sv);
      braceAt_ = out_.size();
      endNamedLine({}, found);
      if (form == ContentsForm::encapsulated && h.tag.number == universal::kBitString) {
        constexpr std::string_view kNoUnusedBits = "`00`  # no unused bits\n";
        out_.room(kMaxIndent + kNoUnusedBits.size());
        putIndent(depth + 1);
        out_.put(kNoUnusedBits);
      }
    }
    const size_t reserve = reserveOf(form, depth);
    if (!fits(end, reserve)) {
      rewind(mark);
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
    const Mark mark = markHere();
    header(h, depth);
    std::string& note = note_;  // its buffer kept from element to element
    if (contents.empty()) {
      out_.append(" {}"sv);
      // End-of-contents where no indefinite length is open: the departures say so.
      primitiveNote(h, contents, {}, note);
      if (!found.empty() && isEndOfContents(h, contents)) note.clear();
      endNamedLine(note, found);
      if (!fits(end, 0)) {
        rewind(mark);
        startRun(depth, h.offset, end);
      }
      return;
    }
    // A small value on the element's line.
    out_.append(" { "sv);
    std::string_view name;
    if (appendSmallValue(out_, h.tag, contents, name, oidMemo_.get())) {
      out_.append(" }"sv);
      // The note primitiveNote gives: not empty, no BIT STRING is a small
      // value, so the name, which the bound does not count.
      endNamedLine(name, found);
      if (!name.empty()) uncounted_ += 4 + name.size();
      if (!fits(end, 0)) {
        rewind(mark);
        startRun(depth, h.offset, end);
      }
      return;
    }
    out_.truncate(out_.size() - 3);
    primitiveNote(h, contents, {}, note);
    prefixField(note, found);
    if (!found.empty()) note = commentOf(note, found);
    const size_t noteSize = note.empty() ? 0 : note.size() + 4;
    const size_t headerSize = out_.size() - mark.size - indentOf(depth);  // as the bound counts it
    const size_t closeLine = 2;
    // A string, on the element's line or split into lines of its own.
    const size_t at = out_.size();
    const StringForm form = stringFormOf(h.tag, contents.size());
    const std::string_view quote = openQuote(form);
    StringScan scan;
    bool written = false;  // " { " and the string, on one line
    if (form != StringForm::none && paths_ == FastPaths::on) {
      out_.room(3 + quote.size());
      out_.put(" { "sv);
      out_.put(quote);
      OneLineString oneLine(counterOf(h.tag, contents, form), out_);
      forEachRun(form, contents, oneLine);
      if (oneLine.longer()) {
        out_.truncate(at);
        scan = scanString(h.tag, contents, paths_);
      } else {
        scan = oneLine.result();
        written = scan.keep;
        if (!written) out_.truncate(at);
      }
    } else {
      scan = scanString(h.tag, contents, paths_);
    }
    if (scan.keep) {
      const size_t quotes = quote.size() + 1;
      const bool oneLine = scan.lines == 1;
      const size_t size = oneLine ? headerSize + 3 + quotes + scan.textSize + 2 + noteSize + 1
                                  : headerSize + 3 + noteSize + scan.textSize + scan.lines * (quotes + 1) +
                                        closeLine;
      if (!fitsSizeFrom(at, size, end)) {
        rewind(mark);
        return startRun(depth, h.offset, end);
      }
      if (oneLine) {
        if (!written) {
          out_.room(3 + quote.size() + scan.textSize + 3);
          out_.put(" { "sv);
          out_.put(quote);
          StringWriter writer(*this, false, depth + 1, quote);
          forEachPieceOrRun(form, contents, paths_, writer);
        }
        out_.append("\" }"sv);
        endNote(note);
        return;
      }
      out_.append(" {"sv);
      endNote(note);
      out_.room(kMaxIndent + quote.size());
      putIndent(depth + 1);
      out_.put(quote);
      StringWriter writer(*this, true, depth + 1, quote);
      forEachPieceOrRun(form, contents, paths_, writer);
      out_.append("\"\n"sv);
      putCloseLine(depth);
      return;
    }
    // Hexadecimal.
    if (contents.size() <= kHexPerLine) {
      if (!fitsSize(headerSize + 3 + 2 * contents.size() + 4 + noteSize + 1, end)) {
        rewind(mark);
        return startRun(depth, h.offset, end);
      }
      out_.room(4 + 2 * kHexPerLine + 3);
      out_.put(" { `"sv);
      out_.putHex(contents);
      out_.put("` }"sv);
      endNote(note);
      return;
    }
    if (!fitsSize(headerSize + 3 + noteSize + hexLinesSize(contents.size(), 0) + closeLine, end)) {
      rewind(mark);
      return startRun(depth, h.offset, end);
    }
    out_.append(" {"sv);
    endNote(note);
    hexLines(contents, depth + 1, {});
    putCloseLine(depth);
  }

  [[gnu::always_inline]] void close(ContentsForm form, size_t contentsEnd, bool endOfContents, int depth) {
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
      out_.insert(braceAt_, '}');
      openedAt_ = SIZE_MAX;
      return;
    }
    spill();
    putCloseLine(depth);
  }

  void noise(size_t offset, std::span<const uint8_t> octets, const NoiseReason& why, int depth) {
    const size_t end = offset + octets.size();
    if (inRun(depth)) return runOctets(offset, end);
    spill();
    const auto& found = departuresAt(offset);
    std::string note;
    if (octets.empty()) {  // an empty input: a line of comment alone
      note = "# " + commentOf(found.empty() ? noiseNote(octets, why) : "", found) + "\n";
      out_.append(note);
      return;
    }
    if (found.empty()) {
      note = noiseNote(octets, why);
    } else {  // the departures say why
      note = commentOf(noiseCount(octets.size()), found);
    }
    if (!fitsSize(hexLinesSize(octets.size(), note.size()), end)) return startRun(depth, offset, end);
    hexLines(octets, depth, note);
  }

 private:
  // Writes a string's pieces, in lines of about kStringLine characters each
  // when `split` (as StringCounter counts them), at `depth`.
  class StringWriter {
   public:
    StringWriter(TextSink& sink, bool split, int depth, std::string_view quote)
        : sink_(sink), out_(sink.out_), split_(split), depth_(depth), quote_(quote) {}

    bool piece(std::string_view piece, Piece) {
      if (split_ && line_ > 0 && line_ + piece.size() > kStringLine) newLine();
      out_.append(piece);
      line_ += piece.size();
      return true;
    }

    // As `count` pieces of one plain character.
    bool run(const uint8_t* first, size_t count, size_t width) {
      while (count > 0) {
        if (split_ && line_ >= kStringLine) newLine();
        const size_t take = split_ ? std::min(count, kStringLine - line_) : count;
        putRun(out_, first, take, width);
        first += take * width;
        count -= take;
        line_ += take;
      }
      return true;
    }

   private:
    void newLine() {
      out_.append("\"\n"sv);
      sink_.spill();
      out_.room(kMaxIndent + quote_.size());
      sink_.putIndent(depth_);
      out_.put(quote_);
      line_ = 0;
    }

    TextSink& sink_;
    TextBuffer& out_;
    bool split_;
    int depth_;
    std::string_view quote_;
    size_t line_ = 0;
  };

  // The characters of an element's closing line that the bound counts.
  static size_t closeSize(int) { return kCloseTextMax.size(); }

 public:
  // What an element opened at `depth` may still need: its closing line, and a
  // run in its contents.
  static size_t reserveOf(ContentsForm form, int depth) {
    return kRunReserve + (form == ContentsForm::openEnded ? 0 : closeSize(depth));
  }

 private:
  bool inRun(int depth) const { return runDepth_ >= 0 && depth >= runDepth_; }

  // Whether the text written, with what is in out_, and the closing lines
  // and runs the open elements may still need (with `reserve` more), stays
  // within the bound once the octets up to `end` are shown.
  bool fits(size_t end, size_t reserve) { return within(counted() + pending_ + reserve, end); }
  // The same for `size` characters more.
  bool fitsSize(size_t size, size_t end) { return fitsSizeFrom(out_.size(), size, end); }
  // The same for `size` characters more than the first `base` of out_.
  bool fitsSizeFrom(size_t base, size_t size, size_t end) {
    return within(flushed_ + base - uncounted_ + size + pending_, end);
  }
  // Whether `total` characters keep the text within the bound once the
  // octets up to `end` are shown; the margin is kept for headroom().
  [[gnu::always_inline]] bool within(size_t total, size_t end) {
    const size_t bound = kTextPerOctet * end + kTextSlack;
    if (total > bound) return false;
    headroom_ = std::min(headroom_, bound - total);
    return true;
  }

  // The text of a tag.
  std::string_view tagTextOf(const Tag& tag) {
    if (tagTexts_ && tag.longForm == 0 && tag.number < 0x1F)  // shortTagTexts, the fast path
      return (*tagTexts_)[tag.tagClass | (tag.constructed ? 0x20u : 0u) | tag.number];
    tagText_.clear();
    appendTagText(tagText_, tag);
    return tagText_;
  }

  // The indentation of `depth` and the text of the element's tag: its
  // identifier octets in hexadecimal where no tag expression writes them (a
  // number of 2^32 or more).
  void putTag(const ElementHeader& h, int depth) {
    if (h.tag.numberBeyond32()) {
      tagText_.assign(1, '`');
      for (const uint8_t b : in_.subspan(h.offset, h.headerOctets - h.length.octets)) {
        tagText_ += kHexDigits[b >> 4];
        tagText_ += kHexDigits[b & 15];
      }
      tagText_ += '`';
    }
    const std::string_view text = h.tag.numberBeyond32() ? std::string_view(tagText_) : tagTextOf(h.tag);
    char* p = out_.take(kMaxIndent + text.size());
    p = copyIndent(p, depth);
    uncounted_ += indentOf(depth);
    out_.moveTo(copyText(p, text));
  }

  void header(const ElementHeader& h, int depth) {
    putTag(h, depth);
    if (h.length.indefinite || h.length.longForm != 0) {
      tagText_.assign(1, ' ');
      appendLengthModifier(tagText_, h.length);
      out_.append(tagText_);
    }
  }

  // The line "}" that closes an element at `depth`.
  void putCloseLine(int depth) {
    char* p = out_.take(kMaxIndent + kCloseTextMax.size());
    p = copyIndent(p, depth);
    uncounted_ += indentOf(depth);
    out_.moveTo(copyText(p, kCloseTextMax));
  }

  // The comment of the element of the last event: its field's name where
  // the checker's names give one, then ": " and `note`. The characters the
  // name adds to the line ("  # " and the name alone, else the name and ": "
  // or the "; " before the departures) are not counted by the bound, so
  // that a text takes the same forms with names as without.
  std::string_view withField(std::string_view note, const DeparturesHere& found) {
    const FieldMatcher* names = checker_.names();
    if (!names || !names->named()) return note;
    uncounted_ += fieldCost(names->field(), note, found);
    if (note.empty()) return names->field();
    fieldNote_.assign(names->field());
    fieldNote_.append(": "sv).append(note);
    return fieldNote_;
  }
  // endLine(withField(note, found), found), written straight into the
  // text where no departures follow.
  [[gnu::always_inline]] void endNamedLine(std::string_view note, const DeparturesHere& found) {
    const FieldMatcher* names = checker_.names();
    if (!names || !names->named() || !found.empty()) return endLine(withField(note, found), found);
    const std::string_view field = names->field();
    uncounted_ += fieldCost(field, note, found);
    char* p = copyText(copyText(out_.take(field.size() + note.size() + 7), "  # "sv), field);
    if (!note.empty()) p = copyText(copyText(p, ": "sv), note);
    *p++ = '\n';
    out_.moveTo(p);
  }
  void prefixField(std::string& note, const DeparturesHere& found) {
    const FieldMatcher* names = checker_.names();
    if (!names || !names->named()) return;
    uncounted_ += fieldCost(names->field(), note, found);
    if (note.empty()) {
      note.assign(names->field());
    } else {
      fieldNote_.assign(names->field()).append(": "sv).append(note);
      note.swap(fieldNote_);
    }
  }
  static size_t fieldCost(std::string_view field, std::string_view note, const DeparturesHere& found) {
    return field.size() + (note.empty() && found.empty() ? 4 : 2);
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
  [[gnu::always_inline]] void endLine(std::string_view note, const DeparturesHere& found) {
    if (found.empty()) {
      endNote(note);
    } else {
      endNote(commentOf(note, found));
    }
  }

  // Ends a line with a comment of `note`, when it is not empty.
  [[gnu::always_inline]] void endNote(std::string_view note) {
    char* p = out_.take(note.size() + 5);
    if (!note.empty()) p = copyText(copyText(p, "  # "sv), note);
    *p++ = '\n';
    out_.moveTo(p);
  }

  // Octets as hexadecimal literals of at most kHexPerLine octets a line,
  // each line indented to `depth`, the first one followed by `note`.
  void hexLines(std::span<const uint8_t> octets, int depth, std::string_view note) {
    size_t i = 0;
    do {
      const size_t n = std::min(kHexPerLine, octets.size() - i);
      char* p = copyIndent(out_.take(kMaxIndent + 2 * kHexPerLine + 3), depth);
      uncounted_ += indentOf(depth);
      *p++ = '`';
      writeHex(p, octets.data() + i, n);
      p += 2 * n;
      *p++ = '`';
      if (i == 0) {
        out_.moveTo(p);
        endNote(note);
      } else {
        *p++ = '\n';
        out_.moveTo(p);
      }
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
        out_.room(kMaxIndent + 1);
        putIndent(runDepth_);
        out_.put('`');
      }
      const size_t n = std::min(kHexPerLine - runLineOctets_, to - from);
      out_.room(2 * n);
      out_.putHex(in_.subspan(from, n));
      from += n;
      runLineOctets_ += n;
      if (runLineOctets_ == kHexPerLine) endRunLine();
    }
  }

  void endRunLine() {
    out_.append("`"sv);
    endNote(runFirstLine_ ? kRunNote : ""sv);
    runFirstLine_ = false;
    runLineOctets_ = 0;
  }

  void endRun() {
    if (runLineOctets_ > 0) endRunLine();
    runDepth_ = -1;
  }

  // The indentation of `depth`, in room for kMaxIndent characters.
  [[gnu::always_inline]] void putIndent(int depth) {
    out_.putIndent(depth);
    uncounted_ += indentOf(depth);
  }

  // The characters the bound counts: all but the indentation and the names
  // of object identifiers.
  size_t counted() const { return flushed_ + out_.size() - uncounted_; }

  // Where out_ stands, to take back what was written after it.
  struct Mark {
    size_t size;
    size_t uncounted;
  };
  Mark markHere() const { return Mark{out_.size(), uncounted_}; }
  void rewind(const Mark& mark) {
    out_.truncate(mark.size);
    uncounted_ = mark.uncounted;
  }

  // The marks into out_ are of text handed on, or of another sink's: a
  // close() after them must not take its "{" for the one just written.
  void forgetMarks() {
    openedAt_ = SIZE_MAX;
    braceAt_ = 0;
  }

  // Hands on the text made so far once it fills a chunk. Called only where
  // nothing written may still be taken back.
  void spill() {
    openedAt_ = SIZE_MAX;
    if (out_.size() >= kChunk) flush();
  }

  std::span<const uint8_t> in_;
  const DerChecker& checker_;  // the departures from DER at each event
  size_t braceAt_ = 0;  // just after the "{" of the last opening line
  const TextWriter& write_;
  FastPaths paths_;
  const std::array<std::string, 256>* tagTexts_;  // shortTagTexts, or none for the general paths only
  std::unique_ptr<OidMemo> oidMemo_;               // none for the general paths only
  TextBuffer out_;           // the text not handed on yet
  std::string note_;         // a primitive element's note
  std::string fieldNote_;    // a comment with the field's name
  std::string tagText_;      // a tag's text or a length modifier, where shortTagTexts has none
  size_t flushed_ = 0;       // the characters handed on
  size_t uncounted_ = 0;     // of those and out_, the ones the bound does not count (counted())
  size_t pending_ = 0;       // the closing lines and runs the open elements may still need
  size_t openedAt_ = SIZE_MAX;  // the size of out_ just after an opening " {\n", until anything follows it
  int runDepth_ = -1;        // the depth of the events shown in the hexadecimal run, -1 for none
  size_t runLineOctets_ = 0;  // the octets on the run's current line
  bool runFirstLine_ = true;
  size_t headroom_ = SIZE_MAX;  // see headroom()
  size_t firstRoom_;            // the room out_ is given at first
};

}  // namespace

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
  TextBuffer small;
  if (appendSmallValue(small, h.tag, contents, name, nullptr)) {
    value = small.view();
  } else if (!h.tag.constructed && scanString(h.tag, contents, FastPaths::on).keep) {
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
  if (why.kind == NoiseReason::Kind::emptyInput) return "no octets";
  note += octets.size() == 1 ? " octet that is no element: " : " octets that are no element: ";
  switch (why.kind) {
    case NoiseReason::Kind::truncatedTag: note += "the identifier octets are cut short"sv; break;
    case NoiseReason::Kind::truncatedLength: note += "the length octets are cut short"sv; break;
    case NoiseReason::Kind::lengthBeyond:
      note += "a length of " + declaredLengthText(octets, why.declared) +
              " is declared and " + std::to_string(why.remaining) + (why.remaining == 1 ? " octet remains" : " octets remain");
      break;
    case NoiseReason::Kind::endOfContentsRun:
    case NoiseReason::Kind::emptyInput: break;
  }
  return note;
}

void decompileTo(std::span<const uint8_t> in, const TextWriter& write, FastPaths paths, Naming naming) {
  DerChecker checker(in, 0, naming);
  TextSink sink(in, checker, write, paths, in.size());
  walkChecked(in, checker, sink);
  sink.finish();
}

#ifndef __EMSCRIPTEN__
namespace {

// The pieces of the second pass (decompileInPieces): from one seam to the
// next. Piece 0 begins at 0; piece i at seam i - 1.
class Pieces {
 public:
  Pieces(std::span<const uint8_t> in, const DerChecker::Discovery& d) : in_(in), seams_(d.seams) {}
  size_t count() const { return seams_.size() + 1; }
  const Seam& seam(size_t i) const { return i == 0 ? start_ : seams_[i - 1]; }
  size_t begin(size_t i) const { return seam(i).offset; }
  size_t end(size_t i) const { return i < seams_.size() ? seams_[i].offset : in_.size(); }

 private:
  std::span<const uint8_t> in_;
  const std::vector<Seam>& seams_;
  Seam start_;
};

// Where the text stands at a seam when no text came before it, no run of
// hexadecimal is open, and the elements open there (`levels`) each opened
// on a line of its own.
TextState cleanStateInside(LevelStack& levels) {
  TextState s;
  for (size_t k = 0; k < levels.size(); ++k) s.pending += TextSink::reserveOf(levels[k].form(), static_cast<int>(k));
  return s;
}

// A piece's text as a helper thread made it, from cleanStateInside(). A
// text that would fill more than a chunk is not kept: the calling thread
// prints that piece again.
struct PieceText {
  TextBuffer text;
  bool tooLong = false;
  size_t pending = 0;  // as it began
  TextState after;     // `written` counts from the piece's first character
  size_t headroom = 0;
  bool done = false;
  std::exception_ptr failed;
};

// The helper threads: each takes the next piece that is short enough, while
// the window of unwritten pieces has room, and prints it into its slot
// (piece i in slot i % window).
class PieceHelpers {
 public:
  PieceHelpers(std::span<const uint8_t> in, const DerChecker::Discovery& discovery, const Pieces& pieces,
               FastPaths paths, const PiecesOptions& options)
      : in_(in), discovery_(discovery), pieces_(pieces), paths_(paths), options_(options),
        slots_(2 * options.threads) {
    // The rooms of the slots' and the helpers' texts, from one allocation:
    // a few huge pages, not a thousand fresh small ones.
    const size_t room = TextSink::roomFor(options.pieceOctets);
    size_t size = room * (slots_.size() + options.threads + 1);
    rooms_ = allocateWritable(size);
    for (size_t k = 0; k < slots_.size(); ++k) slots_[k].text = TextBuffer(roomAt(k));
    threads_.reserve(options.threads);
    try {
      for (unsigned t = 0; t < options.threads; ++t) threads_.emplace_back([this, t] { work(roomAt(slots_.size() + t)); });
    } catch (const std::system_error&) {
      // No more threads (a limit on the process): those started help.
    }
  }
  ~PieceHelpers() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // The room of the calling thread's text.
  std::span<char> callerRoom() const { return roomAt(slots_.size() + options_.threads); }

  // Whether a helper prints piece i (asked by the calling thread).
  bool helps(size_t i) const { return !threads_.empty() && !stopped_ && takes(i); }
  // The helpers take no more pieces, and those they print are not waited
  // for: the calling thread prints the rest.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stopped_ = true;
    ready_.notify_all();
  }
  // Waits for piece i (helps(i)), the pieces before it written, and gives
  // its slot until release(i).
  PieceText& wait(size_t i) {
    std::unique_lock lock(mutex_);
    if (written_ < i) {
      written_ = i;
      ready_.notify_all();
    }
    PieceText& slot = slots_[i % slots_.size()];
    done_.wait(lock, [&] { return slot.done; });
    return slot;
  }
  // Piece i is written: its slot may take another.
  void release(size_t i) {
    {
      std::lock_guard lock(mutex_);
      slots_[i % slots_.size()].done = false;
      written_ = i + 1;
    }
    ready_.notify_all();
  }

 private:
  // Whether piece i is for the helpers: not the first, nor too long.
  bool takes(size_t i) const { return i > 0 && pieces_.end(i) - pieces_.begin(i) <= options_.largestHelped; }

  // The k-th room of rooms_.
  std::span<char> roomAt(size_t k) const {
    const size_t room = TextSink::roomFor(options_.pieceOctets);
    return {rooms_.get() + k * room, room};
  }

  void work(std::span<char> room) {
    bool* tooLong = nullptr;
    const TextWriter write = [&tooLong](std::string_view) { *tooLong = true; };
    DerChecker checker(in_, discovery_);
    TextSink sink(in_, checker, write, paths_, options_.pieceOctets, TextBuffer(room));
    for (;;) {
      size_t i = 0;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] {
          while (next_ < pieces_.count() && !takes(next_)) ++next_;
          return stop_ || next_ == pieces_.count() || next_ < written_ + slots_.size();
        });
        if (stop_ || next_ == pieces_.count()) return;
        i = next_++;
      }
      PieceText& slot = slots_[i % slots_.size()];
      slot.tooLong = false;
      tooLong = &slot.tooLong;
      try {
        checker.startAt(pieces_.seam(i));
        const TextState start = cleanStateInside(checker.levels());
        slot.pending = start.pending;
        sink.resume(start);
        walkChecked(in_, checker, sink, pieces_.begin(i), pieces_.end(i));
        sink.takeText(slot.text);
        slot.after = sink.state();
        slot.headroom = sink.headroom();
      } catch (...) {
        slot.failed = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        slot.done = true;
      }
      done_.notify_all();
    }
  }

  std::span<const uint8_t> in_;
  const DerChecker::Discovery& discovery_;
  const Pieces& pieces_;
  FastPaths paths_;
  PiecesOptions options_;
  WritableBuffer rooms_;  // for the slots' texts, the helpers' and the calling thread's
  std::vector<PieceText> slots_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a slot is free, or stop_
  std::condition_variable done_;   // a piece is done
  size_t next_ = 0;                // the next piece to take
  size_t written_ = 0;             // the pieces written
  bool stop_ = false;
  bool stopped_ = false;           // stop() was called (read by the calling thread only)
  std::vector<std::thread> threads_;
};

}  // namespace
#endif

void decompileInPieces(std::span<const uint8_t> in, const TextWriter& write, FastPaths paths,
                       const PiecesOptions& options, Naming naming) {
#ifdef __EMSCRIPTEN__
  (void)options;
  return decompileTo(in, write, paths, naming);
#else
  DerChecker first(in, options.threads == 0 ? 0 : options.pieceOctets, naming);
  const Pieces pieces(in, first.discovery());
  if (pieces.count() < std::max<size_t>(options.fewestPieces, 2)) {  // the general path, as decompileTo takes it
    TextSink sink(in, first, write, paths, in.size());
    walkChecked(in, first, sink);
    return sink.finish();
  }
  // Where the names stand at each seam, found by a thread of its own ahead
  // of the pieces that need them (or here: with names off, or where no
  // thread starts).
  std::exception_ptr namingFailed;
  std::thread namer;
  try {
    if (naming.on)
      namer = std::thread([&first, &namingFailed] {
        try {
          first.nameSeams();
        } catch (...) {
          namingFailed = std::current_exception();
        }
      });
  } catch (const std::system_error&) {
  }
  if (!namer.joinable()) first.nameSeams();
  struct Join {
    std::thread& t;
    ~Join() {
      if (t.joinable()) t.join();
    }
  } joinNamer{namer};
  PieceHelpers helpers(in, first.discovery(), pieces, paths, options);
  // The pieces in order: a helper's text where its decisions come out the
  // same after the text before it, else the piece printed again here. After
  // options.rejectionsToStop helpers' pieces in a row printed again, the
  // helpers stop: they only slow such input (text in hexadecimal runs, or
  // near its bound).
  DerChecker checker(in, first.discovery());
  TextSink sink(in, checker, write, paths, options.pieceOctets, TextBuffer(helpers.callerRoom()));
  size_t rejected = 0;  // in a row
  for (size_t i = 0; i < pieces.count(); ++i) {
    if (helpers.helps(i)) {
      PieceText& piece = helpers.wait(i);
      if (piece.failed) std::rethrow_exception(piece.failed);
      const TextState before = sink.state();
      if (!piece.tooLong && before.runDepth < 0 && before.pending == piece.pending &&
          before.written <= piece.headroom) {
        sink.flush();
        write(piece.text.view());
        TextState after = piece.after;
        after.written += before.written;
        sink.resume(after);
        helpers.release(i);
        rejected = 0;
        continue;
      }
      helpers.release(i);
      if (++rejected == options.rejectionsToStop) helpers.stop();
    }
    checker.startAt(pieces.seam(i));
    walkChecked(in, checker, sink, pieces.begin(i), pieces.end(i));
  }
  if (namer.joinable()) namer.join();
  if (namingFailed) std::rethrow_exception(namingFailed);
  sink.finish();
#endif
}

std::string decompileHandingOver(std::span<const uint8_t> in, size_t pieceOctets, Naming naming) {
#ifdef __EMSCRIPTEN__
  (void)pieceOctets;
  return decompileOctets(in, FastPaths::on, naming);
#else
  std::string text, helped;
  const TextWriter write = [&text](std::string_view chunk) { text += chunk; };
  const TextWriter helperWrite = [&helped](std::string_view chunk) { helped += chunk; };
  DerChecker first(in, pieceOctets, naming);
  first.nameSeams();
  const Pieces pieces(in, first.discovery());
  DerChecker checker(in, first.discovery()), helperChecker(in, first.discovery());
  TextSink sink(in, checker, write, FastPaths::on, in.size());
  TextSink helper(in, helperChecker, helperWrite, FastPaths::on, in.size());
  for (size_t i = 0; i < pieces.count();) {
    if (i == 0 || i + 1 == pieces.count()) {
      checker.startAt(pieces.seam(i));
      walkChecked(in, checker, sink, pieces.begin(i), pieces.end(i));
      ++i;
      continue;
    }
    const size_t last = pieces.count() - 2;
    helperChecker.startAt(pieces.seam(i));
    helper.resume(sink.state());
    walkChecked(in, helperChecker, helper, pieces.begin(i), pieces.end(last));
    helper.flush();
    sink.flush();
    write(helped);
    sink.resume(helper.state());
    i = last + 1;
  }
  sink.finish();
  return text;
#endif
}

std::string decompileOctets(std::span<const uint8_t> in, FastPaths paths, Naming naming) {
  std::string text;
  decompileTo(in, [&text](std::string_view chunk) { text += chunk; }, paths, naming);
  return text;
}

}  // namespace tagsmith
