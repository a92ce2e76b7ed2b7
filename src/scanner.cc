#include "scanner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "capacity.h"
#include "encoder.h"
#include "tag.h"
#include "text.h"
#include "values.h"

// Positions carried by tokens and errors:
//   universal type name, indefinite, long-form:N   the symbol's start
//   integer, object identifier, TRUE, FALSE        just after the symbol
//   errors of a bare symbol (numbers, long-form)   the symbol's start
//   tag expression, hex literal, and their errors  just after ] or the
//                                                  closing backtick, or the
//                                                  end of the text if missing
//   { and }                                        just after the brace
//   end of the text                                the end of the text
//   string literals                                just after the opening quote

namespace tagsmith {

namespace {

// The bytes that end a bare symbol.
constexpr std::array<bool, 256> kDelimiters = [] {
  std::array<bool, 256> d{};
  for (unsigned char c : std::string_view("\t\n\r \"#[]`{}")) d[c] = true;
  return d;
}();

constexpr bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The white space between tokens.
constexpr std::array<bool, 256> kBlanks = [] {
  std::array<bool, 256> d{};
  for (unsigned char c : std::string_view("\t\n\r ")) d[c] = true;
  return d;
}();

uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The identifier octets of each name, as appendTag writes them for the
// universal tag without a long-form override: one octet up to number 30,
// else 1F and the number in one base-128 octet.
struct nameOctets {
  uint8_t count;
  uint8_t octets[2];
};

constexpr std::array<nameOctets, universalTags.size()> kNameOctets = [] {
  std::array<nameOctets, universalTags.size()> t{};
  for (size_t row = 0; row < universalTags.size(); ++row) {
    const uint8_t form = universalTags[row].constructed ? 0x20 : 0x00;
    const auto number = static_cast<uint8_t>(universalTags[row].number);
    t[row] = number <= 30 ? nameOctets{1, {static_cast<uint8_t>(form | number), 0}}
                          : nameOctets{2, {static_cast<uint8_t>(form | 0x1F), number}};
  }
  return t;
}();

static_assert([] {
  for (const universalTag& row : universalTags)
    if (row.number > 127) return false;
  return true;
}());

// A decimal integer symbol that surely fits 64 bits, read in one pass: an
// optional minus sign and 1 to 19 digits, ending at a delimiter or at the end
// of the text. Returns the end of the symbol, or 0 when the symbol at `from`
// is no such integer (it may still be one, or something else, for the full
// rules); `digitsEnd` is then where the digits after the sign stopped.
size_t readSimpleInteger(const char* text, size_t size, size_t from, int64_t& value,
                         size_t& digitsEnd) {
  const bool negative = text[from] == '-';
  const size_t first = negative ? from + 1 : from;
  const size_t limit = std::min(size, first + 19);  // 19 digits cannot overflow 64 bits
  uint64_t magnitude = 0;
  size_t i = first;
  if constexpr (std::endian::native == std::endian::little) {
    // While eight bytes are left in the text, the digits among the next
    // eight are found and converted at once, in one 64-bit word.
    static constexpr uint64_t kPowersOfTen[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    while (i + 8 <= size && i < limit) {
      const uint64_t x = load64(text + i);  // the first byte lowest
      const uint64_t low = x & 0x7F7F7F7F7F7F7F7F;  // no carries between bytes below
      const uint64_t digits = (low + 0x5050505050505050) & ~(low + 0x4646464646464646) & ~x &
                              0x8080808080808080;  // the top bit of each byte 0x30 to 0x39
      const uint64_t others = ~digits & 0x8080808080808080;
      const size_t run = std::min<size_t>(others ? static_cast<size_t>(std::countr_zero(others)) / 8 : 8, limit - i);
      if (run == 0) break;
      // The run's digit values at the top, zeros (leading zero digits) below;
      // the bytes after the run, shifted out, cannot borrow from it.
      uint64_t v = (x - 0x3030303030303030) << (8 * (8 - run));
      v = v * 10 + (v >> 8);  // pairs of digits
      v = ((v & 0x000000FF000000FF) * (100 + (uint64_t{1000000} << 32)) +
           ((v >> 16) & 0x000000FF000000FF) * (1 + (uint64_t{10000} << 32))) >> 32;
      magnitude = magnitude * kPowersOfTen[run] + v;
      i += run;
      if (run < 8) break;
    }
  }
  for (; i < limit && isDecimalDigit(text[i]); ++i) magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
  digitsEnd = i;
  if (i == first || (i < size && !kDelimiters[static_cast<unsigned char>(text[i])])) return 0;
  constexpr uint64_t kMax = uint64_t{INT64_MAX};
  if (magnitude > kMax + (negative ? 1 : 0)) return 0;  // out of range: the full rules report it
  value = negative ? static_cast<int64_t>(uint64_t{0} - magnitude) : static_cast<int64_t>(magnitude);
  return i;
}

}  // namespace

// ---------------------------------------------------------------------------
// Stepping over bytes

void scanner::advance() {
  if (isEOF()) return;
  if (text_[static_cast<size_t>(pos_.Offset)] == '\n') {
    ++pos_.Line;
    pos_.Column = 0;
  } else {
    ++pos_.Column;
  }
  ++pos_.Offset;
}

void scanner::advanceBytes(int64_t n) {
  if (n <= 0 || isEOF()) return;
  const size_t from = static_cast<size_t>(pos_.Offset);
  const size_t to = std::min(text_.size(), from + static_cast<size_t>(std::min<int64_t>(n, INT64_MAX / 2)));
  const char* p = text_.data() + from;
  const char* end = text_.data() + to;
  const char* lineStart = nullptr;
  while (const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
    ++pos_.Line;
    p = static_cast<const char*>(lf) + 1;
    lineStart = p;
  }
  if (lineStart)
    pos_.Column = end - lineStart;
  else
    pos_.Column += static_cast<int64_t>(to - from);
  pos_.Offset = static_cast<int64_t>(to);
}

std::string_view scanner::consumeUpTo(char delimiter, bool& found) {
  const size_t start = static_cast<size_t>(pos_.Offset);
  if (start >= text_.size()) {
    found = false;
    return {};
  }
  const void* hit = std::memchr(text_.data() + start, delimiter, text_.size() - start);
  if (!hit) {
    advanceBytes(static_cast<int64_t>(text_.size() - start));
    found = false;
    return {};
  }
  const size_t end = static_cast<size_t>(static_cast<const char*>(hit) - text_.data());
  advanceBytes(static_cast<int64_t>(end - start + 1));
  found = true;
  return text_.substr(start, end - start);
}

position scanner::positionAt(int64_t offset) const {
  scanner s(text_);
  s.advanceBytes(offset);
  return s.pos_;
}

// ---------------------------------------------------------------------------
// Tokens

maybeError scanner::Next(token& tok) {
  tok.Value.clear();
  maybeError err = nextInto(tok, tok.Value);
  if (err) tok = token{};
  return err;
}

maybeError scanner::nextInto(token& tok, bytes& dst) {
  tok.Kind = tokenBytes;
  tok.Length = 0;
  const auto size = static_cast<int64_t>(text_.size());
  while (pos_.Offset < size) {
    const char c = text_[static_cast<size_t>(pos_.Offset)];
    switch (c) {
      case '\t':
      case '\r':
      case ' ':
        ++pos_.Offset;
        ++pos_.Column;
        continue;
      case '\n':
        advance();
        continue;
      case '#': {
        bool found;  // a comment runs to the line feed or the end of the text
        consumeUpTo('\n', found);
        continue;
      }
      case '"':
        return parseQuotedString(tok, dst);
      case 'u':
      case 'U':
        if (pos_.Offset + 1 < size && text_[static_cast<size_t>(pos_.Offset + 1)] == '"')
          return c == 'u' ? parseUTF16String(tok, dst) : parseUTF32String(tok, dst);
        return bareSymbol(tok, dst);
      case '[':
        return tagExpression(tok, dst);
      case '`':
        return hexLiteral(tok, dst);
      case '{':
      case '}':
        advance();
        tok.Kind = c == '{' ? tokenLeftCurly : tokenRightCurly;
        tok.Pos = pos_;
        return std::nullopt;
      default:
        return bareSymbol(tok, dst);
    }
  }
  tok.Kind = tokenEOF;
  tok.Pos = pos_;
  return std::nullopt;
}

maybeError scanner::hexLiteral(token& tok, bytes& dst) {
  advance();
  bool found;
  const std::string_view hex = consumeUpTo('`', found);
  if (!found) return parseError(pos_, bareError("unmatched `"));
  if (maybeError err = appendHex(dst, hex)) return parseError(pos_, *err);
  tok.Pos = pos_;
  return std::nullopt;
}

maybeError scanner::tagExpression(token& tok, bytes& dst) {
  advance();
  bool found;
  const std::string_view inside = consumeUpTo(']', found);
  if (!found) return parseError(pos_, bareError("unmatched ["));
  result<Tag> tag = decodeTagString(inside);
  if (!tag.ok()) return parseError(pos_, *tag.err);
  if (maybeError err = appendTag(dst, tag.value)) return parseError(pos_, *err);
  tok.Pos = pos_;
  return std::nullopt;
}

maybeError scanner::bareSymbol(token& tok, bytes& dst) {
  const position start = pos_;
  const auto from = static_cast<size_t>(pos_.Offset);
  const char* const text = text_.data();
  const size_t size = text_.size();
  size_t to = from + 1;  // the first byte belongs to the symbol, whatever it is

  // Most numbers are read here while their end is found. Anything else is
  // looked at as a whole below. No universal type name begins with a digit or
  // a minus sign.
  if (const char c = text[from]; isDecimalDigit(c) || c == '-') {
    int64_t value = 0;
    size_t digitsEnd = 0;
    if (const size_t end = readSimpleInteger(text, size, from, value, digitsEnd)) {
      pos_.Offset = static_cast<int64_t>(end);  // a symbol never holds a line feed
      pos_.Column += static_cast<int64_t>(end - from);
      appendInteger(dst, value);
      tok.Pos = pos_;
      return std::nullopt;
    }
    to = std::max(to, digitsEnd);  // digits so far, none of them a delimiter
  }
  while (to < size && !kDelimiters[static_cast<unsigned char>(text[to])]) ++to;
  const std::string_view symbol = text_.substr(from, to - from);
  pos_.Offset = static_cast<int64_t>(to);  // a symbol never holds a line feed
  pos_.Column += static_cast<int64_t>(to - from);

  if (const int row = universalTagRow(symbol); row >= 0) {
    const nameOctets& id = kNameOctets[static_cast<size_t>(row)];
    dst.insert(dst.end(), id.octets, id.octets + id.count);
    tok.Pos = start;
    return std::nullopt;
  }
  if (regexpInteger.matches(symbol)) {
    result<int64_t> value = parseInt64(symbol);
    if (!value.ok()) return parseError(start, *value.err);
    appendInteger(dst, value.value);
    tok.Pos = pos_;
    return std::nullopt;
  }
  if (regexpOID.matches(symbol)) {
    arcs_.clear();
    size_t begin = 0;
    for (;;) {  // arcs left to right, the first out of range wins
      const size_t dot = symbol.find('.', begin);
      result<uint32_t> arc = parseUint32(symbol.substr(begin, dot - begin));
      if (!arc.ok()) return parseError(start, *arc.err);
      arcs_.push_back(arc.value);
      if (dot == std::string_view::npos) break;
      begin = dot + 1;
    }
    if (!appendObjectIdentifier(dst, arcs_)) return bareError("invalid OID");
    tok.Pos = pos_;
    return std::nullopt;
  }
  if (symbol == "TRUE" || symbol == "FALSE") {
    dst.push_back(symbol == "TRUE" ? 0xFF : 0x00);
    tok.Pos = pos_;
    return std::nullopt;
  }
  if (symbol == "indefinite") {
    tok.Kind = tokenIndefinite;
    tok.Pos = start;
    return std::nullopt;
  }
  if (isLongFormOverride(symbol)) {
    result<int64_t> n = decodeLongFormOverride(symbol);
    if (!n.ok()) return parseError(start, *n.err);
    tok.Kind = tokenLongForm;
    tok.Length = n.value;
    tok.Pos = start;
    return std::nullopt;
  }
  return bareError("unrecognized symbol " + quote(symbol));
}

// ---------------------------------------------------------------------------
// String literals

result<uint32_t> scanner::parseEscapeSequence() {
  advance();  // the backslash
  if (isEOF()) return parseError(pos_, bareError("expected escape character"));
  const auto c = static_cast<unsigned char>(text_[static_cast<size_t>(pos_.Offset)]);
  int digits;
  switch (c) {
    case '"':
    case '\\':
      advance();
      return uint32_t{c};
    case 'n':
      advance();
      return uint32_t{'\n'};
    case 'x': digits = 2; break;
    case 'u': digits = 4; break;
    case 'U': digits = 8; break;
    default: {
      std::string msg = "unknown escape sequence \\";
      appendUTF8(msg, c);  // the octet read as the code point of its value
      return parseError(pos_, bareError(std::move(msg)));
    }
  }
  advance();  // the letter
  // Only the end of the whole text counts here, not the closing quote.
  if (static_cast<int64_t>(text_.size()) - pos_.Offset < digits)
    return parseError(pos_, bareError("unfinished escape sequence"));
  uint32_t value = 0;
  for (int i = 0; i < digits; ++i) {
    const auto d = static_cast<unsigned char>(text_[static_cast<size_t>(pos_.Offset + i)]);
    const int v = hexValue(d);
    if (v < 0) return parseError(pos_, invalidHexDigit(d));
    value = value << 4 | static_cast<uint32_t>(v);
  }
  advanceBytes(digits);
  return value;
}

maybeError scanner::parseQuotedString(token& tok, bytes& dst) {
  advance();  // the opening quote
  const position start = pos_;
  for (;;) {
    if (isEOF()) return parseError(start, bareError("unmatched \""));
    const char c = text_[static_cast<size_t>(pos_.Offset)];
    if (c == '"') {
      advance();
      tok.Pos = start;
      return std::nullopt;
    }
    if (c == '\\') {
      const position backslash = pos_;
      result<uint32_t> r = parseEscapeSequence();
      if (!r.ok()) return r.err;
      if (r.value > 255) return parseError(backslash, bareError("illegal escape for quoted string"));
      dst.push_back(static_cast<uint8_t>(r.value));
      continue;
    }
    // A run of plain octets, copied as they stand.
    const size_t from = static_cast<size_t>(pos_.Offset);
    size_t to = from;
    while (to < text_.size() && text_[to] != '"' && text_[to] != '\\') ++to;
    dst.insert(dst.end(), text_.begin() + static_cast<ptrdiff_t>(from), text_.begin() + static_cast<ptrdiff_t>(to));
    advanceBytes(static_cast<int64_t>(to - from));
  }
}

template <void (*write)(bytes&, uint32_t)>
maybeError scanner::parseUnicodeString(token& tok, bytes& dst) {
  advanceBytes(2);  // the letter and the opening quote
  const position start = pos_;
  for (;;) {
    if (isEOF()) return parseError(start, bareError("unmatched \""));
    const auto offset = static_cast<size_t>(pos_.Offset);
    const char c = text_[offset];
    if (c == '"') {
      advance();
      tok.Pos = start;
      return std::nullopt;
    }
    if (c == '\\') {
      result<uint32_t> r = parseEscapeSequence();
      if (!r.ok()) return r.err;
      write(dst, r.value);
      continue;
    }
    uint32_t cp = 0;
    const int n = decodeUTF8(text_.substr(offset), cp);
    if (n == 0) return parseError(pos_, bareError("invalid UTF-8"));
    if (n == 1) {
      advance();  // counts a line feed
    } else {
      pos_.Offset += n;
      pos_.Column += n;
    }
    write(dst, cp);
  }
}

maybeError scanner::parseUTF16String(token& tok, bytes& dst) {
  return parseUnicodeString<appendUTF16>(tok, dst);
}

maybeError scanner::parseUTF32String(token& tok, bytes& dst) {
  return parseUnicodeString<appendUTF32>(tok, dst);
}

// ---------------------------------------------------------------------------
// The group compiler
//
// All octets go into one buffer. A group's length is known only at its
// closing brace, when its contents are already in the buffer. A small group
// gets its length octets inserted in front of its contents at once (a short
// move). A large one, or one holding such a group, is not moved: its length
// octets go to a side buffer, with a note of where they belong, and all the
// noted pieces are put in place in one backward pass at the end. So every
// octet moves a bounded number of times, whatever the depth.

namespace {

// A group whose contents (in the buffer, without deferred length octets) are
// at most this long is closed in place.
constexpr size_t kInPlaceLimit = 256;

constexpr int64_t kIndefinite = -1;  // modifier length of "indefinite"

// Where length octets go, one per open group and per deferred closed group,
// in the order of their opening braces.
struct lengthSlot {
  uint64_t offset;  // where the group's contents start in the buffer
  uint64_t piece;   // open: side-buffer size at the opening brace;
                    // closed: side-buffer start << 8 | length octet count
};

struct openGroup {
  int64_t braceOffset;     // just after the {
  int64_t modifierOffset;  // where the modifier's symbol starts
  int64_t modifier;        // 0 none, kIndefinite, or the N of long-form:N
  uint64_t slot;           // index into the slots
};

// Opens a group at its brace: notes where its contents start in the buffer
// and how its length is to be written (`modifier` as in openGroup).
void openGroupAt(std::vector<openGroup>& open, std::vector<lengthSlot>& slots, const bytes& out,
                 const bytes& side, int64_t braceOffset, int64_t modifierOffset, int64_t modifier) {
  open.push_back(openGroup{braceOffset, modifierOffset, modifier, slots.size()});
  slots.push_back(lengthSlot{out.size(), side.size()});
}

// Puts the deferred length octets in place: the buffer grows by the side
// buffer's size and each run of contents moves back, last run first.
void joinPieces(bytes& out, const std::vector<lengthSlot>& slots, const bytes& side) {
  if (slots.empty()) return;
  size_t srcEnd = out.size();
  out.resize(out.size() + side.size());
  size_t dstEnd = out.size();
  for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
    const size_t run = srcEnd - it->offset;
    std::memmove(out.data() + dstEnd - run, out.data() + it->offset, run);
    dstEnd -= run;
    const size_t count = it->piece & 0xFF;
    std::memcpy(out.data() + dstEnd - count, side.data() + (it->piece >> 8), count);
    dstEnd -= count;
    srcEnd = it->offset;
  }
}

// Closes the innermost open group when it is of the most common kind:
// without a modifier, holding fewer than 128 octets and no deferred group.
// Its one length octet goes straight in front of its contents. Returns false,
// changing nothing, for any other group.
bool closeShortGroup(bytes& out, std::vector<lengthSlot>& slots, std::vector<openGroup>& open) {
  const openGroup& group = open.back();
  const size_t offset = slots[group.slot].offset;
  const size_t inBuffer = out.size() - offset;
  if (group.modifier != 0 || inBuffer > 127 || slots.size() != group.slot + 1) return false;
  out.insert(out.begin() + static_cast<ptrdiff_t>(offset), static_cast<uint8_t>(inBuffer));
  slots.pop_back();
  open.pop_back();
  return true;
}

// Compiles a run of the commonest tokens, starting at `from` with no length
// modifier pending: white space, universal type names, integers that
// readSimpleInteger takes, hexadecimal literals that decode, opening braces
// and the closing braces that closeShortGroup takes. It stops at anything else (or at the end of the
// text), for the scanner to take over, and returns the number of bytes up to
// the end of the last token it compiled (0 for none): the octets, groups and
// open braces are exactly what the scanner and the loop in compileGroup make
// of the same bytes, and none of these tokens can fail. The caller moves the
// scanner over the bytes consumed.
size_t compileCommonRun(std::string_view source, size_t from, bytes& out, const bytes& side,
                        std::vector<lengthSlot>& slots, std::vector<openGroup>& open) {
  const char* const text = source.data();
  const size_t size = source.size();
  size_t i = from, done = from;
  for (;; done = i) {
    while (i < size && kBlanks[static_cast<unsigned char>(text[i])]) ++i;
    if (i == size) break;
    const char c = text[i];
    if (c == '{') {
      ++i;  // a brace's position is just after it
      // A group of one such integer, as in INTEGER { 5 }, is the commonest of
      // all: it is closed at once, its contents being at most 8 octets.
      size_t j = i;
      while (j < size && kBlanks[static_cast<unsigned char>(text[j])]) ++j;
      if (j < size && (isDecimalDigit(text[j]) || text[j] == '-')) {
        int64_t value = 0;
        size_t digitsEnd = 0;
        if (size_t k = readSimpleInteger(text, size, j, value, digitsEnd)) {
          while (k < size && kBlanks[static_cast<unsigned char>(text[k])]) ++k;
          if (k < size && text[k] == '}') {
            const size_t lengthAt = out.size();
            out.push_back(0);
            appendInteger(out, value);
            out[lengthAt] = static_cast<uint8_t>(out.size() - lengthAt - 1);
            i = k + 1;
            continue;
          }
        }
      }
      openGroupAt(open, slots, out, side, static_cast<int64_t>(i), 0, 0);
    } else if (c == '}') {
      if (open.empty() || !closeShortGroup(out, slots, open)) break;
      ++i;
    } else if (c >= 'A' && c <= 'Z') {
      if (c == 'U' && i + 1 < size && text[i + 1] == '"') break;  // a UTF-32 string
      size_t to = i + 1;
      while (to < size && !kDelimiters[static_cast<unsigned char>(text[to])]) ++to;
      const int row = universalTagRow(std::string_view(text + i, to - i));
      if (row < 0) break;
      const nameOctets& id = kNameOctets[static_cast<size_t>(row)];
      out.insert(out.end(), id.octets, id.octets + id.count);
      i = to;
    } else if (isDecimalDigit(c) || c == '-') {
      int64_t value = 0;
      size_t digitsEnd = 0;
      const size_t end = readSimpleInteger(text, size, i, value, digitsEnd);
      if (end == 0) break;
      appendInteger(out, value);
      i = end;
    } else if (c == '`') {
      // A hexadecimal literal that decodes; for one that does not, or is not
      // closed, the octets are taken back and the scanner reports it.
      const void* close = std::memchr(text + i + 1, '`', size - i - 1);
      if (!close) break;
      const size_t end = static_cast<size_t>(static_cast<const char*>(close) - text);
      const size_t before = out.size();
      if (appendHex(out, std::string_view(text + i + 1, end - i - 1))) {
        out.resize(before);
        break;
      }
      i = end + 1;
    } else {
      break;
    }
  }
  return done - from;
}

}  // namespace

result<bytes> compileGroup(scanner& s) {
  bytes out;
  out.reserve(s.text().size());  // address space only until written
  adviseHugePages(out.data(), out.capacity());
  bytes side;
  std::vector<lengthSlot> slots;
  std::vector<openGroup> open;
  token tok;
  bool pending = false;  // a length modifier waits for its {
  position modifierPos;   // where that modifier's symbol starts
  int64_t modifier = 0;   // kIndefinite, or the N of long-form:N

  for (;;) {
    if (!pending) {
      const auto from = static_cast<size_t>(s.pos().Offset);
      if (const size_t n = compileCommonRun(s.text(), from, out, side, slots, open))
        s.advanceBytes(static_cast<int64_t>(n));
    }
    if (maybeError err = s.nextInto(tok, out)) return *err;
    if (pending && tok.Kind != tokenLeftCurly)
      return parseError(modifierPos, bareError("length modifier was not followed by '{'"));
    switch (tok.Kind) {
      case tokenBytes:
        break;
      case tokenIndefinite:
      case tokenLongForm:
        pending = true;
        modifierPos = tok.Pos;
        modifier = tok.Kind == tokenIndefinite ? kIndefinite : tok.Length;
        break;
      case tokenLeftCurly:
        openGroupAt(open, slots, out, side, tok.Pos.Offset, pending ? modifierPos.Offset : 0,
                    pending ? modifier : 0);
        pending = false;
        break;
      case tokenRightCurly: {
        if (open.empty()) return parseError(tok.Pos, bareError("unmatched '}'"));
        if (closeShortGroup(out, slots, open)) break;
        const openGroup group = open.back();
        open.pop_back();
        lengthSlot& slot = slots[group.slot];
        const size_t inBuffer = out.size() - slot.offset;
        const size_t deferred = side.size() - slot.piece;
        const size_t sideStart = side.size();
        if (group.modifier == kIndefinite) {
          side.push_back(0x80);
          out.push_back(0x00);  // end-of-contents
          out.push_back(0x00);
        } else if (maybeError err = appendLength(side, static_cast<int64_t>(inBuffer + deferred),
                                                 group.modifier > 0 ? group.modifier : 0)) {
          return parseError(s.positionAt(group.modifierOffset), *err);
        }
        const size_t count = side.size() - sideStart;
        const bool holdsDeferred = slots.size() > group.slot + 1;
        if (!holdsDeferred && inBuffer <= kInPlaceLimit) {
          out.insert(out.begin() + static_cast<ptrdiff_t>(slot.offset),
                     side.begin() + static_cast<ptrdiff_t>(sideStart), side.end());
          side.resize(sideStart);
          slots.pop_back();
        } else {
          slot.piece = static_cast<uint64_t>(sideStart) << 8 | count;
        }
        break;
      }
      case tokenEOF:
        if (!open.empty()) return parseError(s.positionAt(open.back().braceOffset), bareError("unmatched '{'"));
        joinPieces(out, slots, side);
        return out;
    }
  }
}

result<bytes> compileText(std::string_view input) {
  scanner s = newScanner(input);
  try {
    return compileGroup(s);
  } catch (const std::bad_alloc&) {
    return bareError("out of memory");
  }
}

}  // namespace tagsmith
