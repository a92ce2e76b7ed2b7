// Fuzzes compileText. For every input:
//   - compiling the same text twice, once through the library's compile(),
//     gives the same octets, or the same message and line;
//   - an error never comes with octets;
//   - the octets are what a small model of the notation computes, or the
//     error is on the line the model names and of the kind it names.
// The model reads the notation plainly and on its own: a tokenizer, then a
// recursive descent over the tokens with a length encoder of its own, bounded
// in depth (a text that nests deeper skips the comparison).
// Besides the raw input, a second text is built from the same bytes out of
// well-formed and broken tokens, so that the comparison meets valid texts of
// every kind and not only what the raw bytes happen to give.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compile/group_compiler.h"
#include "ber/tag.h"
#include "tagsmith/tagsmith.h"

namespace {

using tagsmith::Bytes;

[[noreturn]] void fail(const char* what, std::string_view text, const std::string& detail) {
  std::fprintf(stderr, "\nfuzz_compile: %s\n%s\ntext (%zu bytes):\n", what, detail.c_str(), text.size());
  const size_t shown = text.size() < 2000 ? text.size() : 2000;
  for (size_t i = 0; i < shown; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || (c >= 0x20 && c < 0x7F))
      std::fputc(c, stderr);
    else
      std::fprintf(stderr, "\\x%02X", c);
  }
  std::fputs(shown < text.size() ? "\n...\n" : "\n", stderr);
  std::abort();
}

std::string hex(const Bytes& b) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < b.size() && i < 64; ++i) {
    s += digits[b[i] >> 4];
    s += digits[b[i] & 0xF];
  }
  if (b.size() > 64) s += "... (" + std::to_string(b.size()) + " octets)";
  return s;
}

std::string describe(const tagsmith::Result<Bytes>& r) {
  return r.ok() ? "octets " + hex(r.value) : "error \"" + r.err->message() + "\"";
}

// ---------------------------------------------------------------------------
// The model.

struct Expected {
  bool ok = true;
  Bytes octets;
  int64_t line = 0;          // of the error
  std::string fragment;      // a part of the error message
};

enum class Kind { octets, open, close, indefinite, longForm, bad, end };

struct Tok {
  Kind kind;
  int64_t line;
  Bytes octets;          // octets
  int64_t count = 0;     // longForm: N
  std::string fragment;  // bad: what the message must hold

  Tok(Kind k, int64_t l, std::string f = {}) : kind(k), line(l), fragment(std::move(f)) {}
};

bool isDelimiter(char c) {
  return std::string_view("\t\n\r \"#[]`{}").find(c) != std::string_view::npos;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The count of long-form:N, or the fragment of the error it gives.
Tok longForm(std::string_view rest, int64_t line) {
  Tok t(Kind::longForm, line);
  size_t at = 0;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    at = 1;
  }
  if (at == rest.size()) return Tok(Kind::bad, line, "invalid syntax");
  for (size_t k = at; k < rest.size(); ++k)
    if (rest[k] < '0' || rest[k] > '9') return Tok(Kind::bad, line, "invalid syntax");
  // Magnitude with saturation: anything past 2^63 is out of range either way.
  unsigned __int128 magnitude = 0;
  for (size_t k = at; k < rest.size(); ++k) {
    magnitude = magnitude * 10 + static_cast<unsigned>(rest[k] - '0');
    if (magnitude > (static_cast<unsigned __int128>(1) << 64)) magnitude = static_cast<unsigned __int128>(1) << 64;
  }
  const unsigned __int128 limit = (static_cast<unsigned __int128>(1) << 63) - (negative ? 0 : 1);
  if (magnitude > limit) return Tok(Kind::bad, line, "value out of range");
  if (negative || magnitude == 0) return Tok(Kind::bad, line, "invalid long-form override");
  t.count = static_cast<int64_t>(magnitude);
  return t;
}

// Digits only, at least one.
bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The value of a run of digits, saturated at 2^64.
unsigned __int128 decimal(std::string_view digits) {
  const unsigned __int128 cap = static_cast<unsigned __int128>(1) << 64;
  unsigned __int128 v = 0;
  for (char c : digits) {
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > cap) v = cap;
  }
  return v;
}

void base128(Bytes& out, uint64_t v) {
  uint8_t groups[10];
  int n = 0;
  do {
    groups[n++] = v & 0x7F;
    v >>= 7;
  } while (v);
  while (n-- > 0) out.push_back(static_cast<uint8_t>(groups[n] | (n ? 0x80 : 0)));
}

// A bare symbol, tried as the notation says: a universal type name, an
// integer, an object identifier, TRUE, FALSE, indefinite, long-form:N.
Tok symbolToken(std::string_view symbol, int64_t line) {
  for (const tagsmith::UniversalTag& row : tagsmith::kUniversalTags) {
    if (row.name != symbol) continue;
    Tok t(Kind::octets, line);
    const uint8_t constructed = row.constructed ? 0x20 : 0;
    if (row.number < 31) {
      t.octets.push_back(static_cast<uint8_t>(constructed | row.number));
    } else {
      t.octets.push_back(constructed | 0x1F);
      base128(t.octets, row.number);
    }
    return t;
  }
  const bool negative = !symbol.empty() && symbol[0] == '-';
  if (allDigits(symbol.substr(negative ? 1 : 0))) {
    const unsigned __int128 magnitude = decimal(symbol.substr(negative ? 1 : 0));
    if (magnitude > (static_cast<unsigned __int128>(1) << 63) - (negative ? 0 : 1))
      return Tok(Kind::bad, line, "value out of range");
    const uint64_t u = negative ? 0 - static_cast<uint64_t>(magnitude) : static_cast<uint64_t>(magnitude);
    uint8_t be[8];
    for (int k = 0; k < 8; ++k) be[k] = static_cast<uint8_t>(u >> (56 - 8 * k));
    int first = 0;  // drop octets that only repeat the sign
    while (first < 7 && ((be[first] == 0x00 && !(be[first + 1] & 0x80)) || (be[first] == 0xFF && (be[first + 1] & 0x80))))
      ++first;
    Tok t(Kind::octets, line);
    t.octets.assign(be + first, be + 8);
    return t;
  }
  {
    std::vector<std::string_view> arcs;
    size_t from = 0;
    for (size_t dot; (dot = symbol.find('.', from)) != std::string_view::npos; from = dot + 1)
      arcs.push_back(symbol.substr(from, dot - from));
    arcs.push_back(symbol.substr(from));
    bool oid = arcs.size() >= 2;
    for (std::string_view a : arcs) oid = oid && allDigits(a);
    if (oid) {
      std::vector<uint64_t> values;
      for (std::string_view a : arcs) {
        const unsigned __int128 v = decimal(a);
        if (v > 0xFFFFFFFFu) return Tok(Kind::bad, line, "value out of range");
        values.push_back(static_cast<uint64_t>(v));
      }
      const uint64_t head = 40 * values[0] + values[1];
      if (values[0] > 2 || (values[0] < 2 && values[1] >= 40) || head > 0xFFFFFFFFu)
        return Tok(Kind::bad, 0, "invalid OID");  // reported without a line
      Tok t(Kind::octets, line);
      base128(t.octets, head);
      for (size_t k = 2; k < values.size(); ++k) base128(t.octets, values[k]);
      return t;
    }
  }
  if (symbol == "TRUE" || symbol == "FALSE") {
    Tok t(Kind::octets, line);
    t.octets.push_back(symbol == "TRUE" ? 0xFF : 0x00);
    return t;
  }
  if (symbol == "indefinite") return Tok(Kind::indefinite, line);
  constexpr std::string_view prefix = "long-form:";
  if (symbol.substr(0, prefix.size()) == prefix) return longForm(symbol.substr(prefix.size()), line);
  return Tok(Kind::bad, 0, "unrecognized symbol");  // reported without a line
}

// One UTF-8 character at text[i] (RFC 3629): its length, or 0 when the octets
// there are not well-formed.
int utf8(std::string_view text, size_t i, uint32_t& cp) {
  struct Form {
    uint8_t lead0, lead1;    // range of the first octet
    uint8_t next0, next1;    // range of the second octet
    int length;
  };
  static const Form forms[] = {
      {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
      {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
      {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  const auto at = [&](size_t k) { return static_cast<uint8_t>(text[i + k]); };
  for (const Form& f : forms) {
    if (at(0) < f.lead0 || at(0) > f.lead1) continue;
    if (f.length == 1) {
      cp = at(0);
      return 1;
    }
    if (text.size() - i < static_cast<size_t>(f.length) || at(1) < f.next0 || at(1) > f.next1) return 0;
    cp = at(0) & (0xFF >> (f.length + 1));
    for (int k = 1; k < f.length; ++k) {
      if (k > 1 && (at(k) < 0x80 || at(k) > 0xBF)) return 0;
      cp = cp << 6 | (at(k) & 0x3F);
    }
    return f.length;
  }
  return 0;
}

void putBigEndian(Bytes& out, uint32_t v, int octets) {
  for (int k = octets - 1; k >= 0; --k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// A string literal starting at text[i] (its double quote, or the u or U in
// front of one); moves `i` and `line` past it.
Tok stringToken(std::string_view text, size_t& i, int64_t& line) {
  const char form = text[i] == '"' ? 'q' : text[i];
  i += form == 'q' ? 1 : 2;
  const int64_t startLine = line;
  Tok t(Kind::octets, line);
  const auto write = [&](uint32_t v) {
    if (form == 'U') {
      putBigEndian(t.octets, v, 4);
    } else if (v < 0x10000) {
      putBigEndian(t.octets, v, 2);
    } else if (v < 0x110000) {
      putBigEndian(t.octets, 0xD800 | ((v - 0x10000) >> 10), 2);
      putBigEndian(t.octets, 0xDC00 | ((v - 0x10000) & 0x3FF), 2);
    } else {
      putBigEndian(t.octets, 0xFFFDFFFD, 4);
    }
  };
  for (;;) {
    if (i >= text.size()) return Tok(Kind::bad, startLine, "unmatched \"");
    const char c = text[i];
    if (c == '"') {
      ++i;
      return t;
    }
    if (c == '\\') {
      if (++i >= text.size()) return Tok(Kind::bad, line, "expected escape character");
      const char e = text[i];
      uint32_t value = 0;
      if (e == '"' || e == '\\' || e == 'n') {
        value = e == 'n' ? '\n' : static_cast<uint32_t>(e);
        ++i;
      } else if (e == 'x' || e == 'u' || e == 'U') {
        const size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (text.size() - ++i < digits) return Tok(Kind::bad, line, "unfinished escape sequence");
        for (size_t k = 0; k < digits; ++k) {
          const int d = hexDigit(text[i + k]);
          if (d < 0) {
            char name[40];
            std::snprintf(name, sizeof name, "invalid hexadecimal digit U+%04X", static_cast<unsigned char>(text[i + k]));
            return Tok(Kind::bad, line, name);
          }
          value = value * 16 + static_cast<uint32_t>(d);
        }
        i += digits;
      } else {
        return Tok(Kind::bad, line, "unknown escape sequence \\");
      }
      if (form != 'q') {
        write(value);
      } else if (value > 0xFF) {
        return Tok(Kind::bad, line, "illegal escape for quoted string");
      } else {
        t.octets.push_back(static_cast<uint8_t>(value));
      }
      continue;
    }
    uint32_t cp = static_cast<uint8_t>(c);
    const int n = form == 'q' ? 1 : utf8(text, i, cp);
    if (n == 0) return Tok(Kind::bad, line, "invalid UTF-8");
    if (form == 'q') t.octets.push_back(static_cast<uint8_t>(c));
    else write(cp);
    line += c == '\n';
    i += static_cast<size_t>(n);
  }
}

// A tag expression, from the text between its brackets; `line` is the one
// of the closing bracket.
Tok tagToken(std::string_view inside, int64_t line) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  for (size_t space; (space = inside.find(' ', from)) != std::string_view::npos; from = space + 1)
    parts.push_back(inside.substr(from, space - from));
  parts.push_back(inside.substr(from));

  size_t k = 0;
  int64_t forced = 0;
  constexpr std::string_view prefix = "long-form:";
  if (parts[0].substr(0, prefix.size()) == prefix) {
    Tok count = longForm(parts[0].substr(prefix.size()), line);
    if (count.kind == Kind::bad) return count;
    forced = count.count;
    k = 1;
  }
  if (k == parts.size()) return Tok(Kind::bad, line, "expected tag component");
  uint8_t first = 0x80;  // context-specific unless said otherwise
  uint64_t number = 0;
  bool constructed = true;
  const tagsmith::UniversalTag* row = nullptr;
  for (const tagsmith::UniversalTag& r : tagsmith::kUniversalTags)
    if (r.name == parts[k]) row = &r;
  if (row) {
    first = 0x00;
    number = row->number;
    constructed = row->constructed;
    ++k;
  } else {
    if (parts[k] == "APPLICATION") first = 0x40, ++k;
    else if (parts[k] == "UNIVERSAL") first = 0x00, ++k;
    else if (parts[k] == "PRIVATE") first = 0xC0, ++k;
    if (k == parts.size()) return Tok(Kind::bad, line, "expected tag number");
    if (!allDigits(parts[k])) return Tok(Kind::bad, line, "invalid syntax");
    if (decimal(parts[k]) > 0xFFFFFFFFu) return Tok(Kind::bad, line, "value out of range");
    number = static_cast<uint64_t>(decimal(parts[k]));
    ++k;
  }
  if (k < parts.size()) {
    if (parts[k] != "PRIMITIVE" && parts[k] != "CONSTRUCTED") return Tok(Kind::bad, line, "unexpected tag component");
    constructed = parts[k] == "CONSTRUCTED";
    ++k;
  }
  if (k < parts.size()) return Tok(Kind::bad, line, "excess tag component");

  Tok t(Kind::octets, line);
  if (constructed) first |= 0x20;
  if (number < 31 && forced == 0) {
    t.octets.push_back(static_cast<uint8_t>(first | number));
    return t;
  }
  t.octets.push_back(first | 0x1F);
  int64_t groups = 1;
  while (groups < 5 && (number >> (7 * groups)) != 0) ++groups;
  if (forced != 0 && forced < groups) return Tok(Kind::bad, line, "is too small, need at least " + std::to_string(groups));
  if (forced != 0) groups = forced;
  for (int64_t g = groups - 1; g >= 0; --g) {
    const uint64_t bits = g < 5 ? (number >> (7 * g)) & 0x7F : 0;
    t.octets.push_back(static_cast<uint8_t>(bits | (g ? 0x80 : 0)));
  }
  return t;
}

// Tokens of `text`, ending in Kind::end, or in the first lexical error, as
// nothing after it is read.
std::vector<Tok> tokenize(std::string_view text) {
  std::vector<Tok> toks;
  int64_t line = 1;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '"' || ((c == 'u' || c == 'U') && i + 1 < text.size() && text[i + 1] == '"')) {
      toks.push_back(stringToken(text, i, line));
      if (toks.back().kind == Kind::bad) break;
    } else if (c == '[') {
      const size_t close = text.find(']', i + 1);
      const std::string_view inside =
          text.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
      for (char b : inside) line += b == '\n';
      toks.push_back(close == std::string_view::npos ? Tok(Kind::bad, line, "unmatched [") : tagToken(inside, line));
      if (toks.back().kind == Kind::bad) break;
      i = close + 1;
    } else if (c == '{' || c == '}') {
      toks.push_back(Tok(c == '{' ? Kind::open : Kind::close, line));
      ++i;
    } else if (c == '`') {
      const size_t close = text.find('`', i + 1);
      const std::string_view body =
          text.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
      for (char b : body) line += b == '\n';
      if (close == std::string_view::npos) {
        toks.push_back(Tok(Kind::bad, line, "unmatched `"));
        break;
      }
      Tok t(Kind::octets, line);
      for (size_t k = 0; k < body.size() && t.kind == Kind::octets; ++k) {
        if (hexDigit(body[k]) < 0) {
          char name[32];
          std::snprintf(name, sizeof name, "invalid hexadecimal digit U+%04X",
                        static_cast<unsigned char>(body[k]));
          t = Tok(Kind::bad, line, name);
        } else if (k % 2 == 1) {
          t.octets.push_back(static_cast<uint8_t>(hexDigit(body[k - 1]) * 16 + hexDigit(body[k])));
        }
      }
      if (t.kind == Kind::octets && body.size() % 2 == 1) t = Tok(Kind::bad, line, "odd number");
      const bool stop = t.kind == Kind::bad;
      toks.push_back(std::move(t));
      if (stop) break;
      i = close + 1;
    } else {
      size_t end = i + 1;
      while (end < text.size() && !isDelimiter(text[end])) ++end;
      toks.push_back(symbolToken(text.substr(i, end - i), line));
      if (toks.back().kind == Kind::bad) break;
      i = end;
    }
  }
  if (toks.empty() || toks.back().kind != Kind::bad) toks.push_back(Tok(Kind::end, line));
  return toks;
}

constexpr int kMaxDepth = 1000;

struct Model {
  explicit Model(const std::vector<Tok>& t) : toks(t) {}

  const std::vector<Tok>& toks;
  size_t next = 0;
  Expected result;
  bool tooDeep = false;

  bool error(int64_t line, std::string fragment) {
    result.ok = false;
    result.line = line;
    result.fragment = std::move(fragment);
    return false;
  }

  // Length octets: the definite form, shortest unless `forced` octets are
  // asked for.
  bool length(Bytes& out, uint64_t n, int64_t forced, int64_t line) {
    uint8_t be[8];
    int used = 0;
    for (uint64_t v = n; v != 0; v >>= 8) be[7 - used++] = static_cast<uint8_t>(v);
    if (forced == 0) {
      if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
        return true;
      }
      forced = used;
    }
    if (forced > 127) return error(line, "length override too large");
    if (forced < used)
      return error(line, "length override of " + std::to_string(forced) + " too small, need at least " +
                             std::to_string(used) + " bytes");
    out.push_back(static_cast<uint8_t>(0x80 | forced));
    out.insert(out.end(), static_cast<size_t>(forced - used), 0);
    out.insert(out.end(), be + 8 - used, be + 8);
    return true;
  }

  // One level: the top (opener == nullptr) or the group `opener` opened.
  bool group(Bytes& out, int depth, const Tok* opener) {
    const Tok* modifier = nullptr;
    for (;;) {
      const Tok& t = toks[next++];
      if (t.kind == Kind::bad) return error(t.line, t.fragment);
      if (modifier && t.kind != Kind::open) return error(modifier->line, "length modifier was not followed by '{'");
      switch (t.kind) {
        case Kind::octets:
          out.insert(out.end(), t.octets.begin(), t.octets.end());
          break;
        case Kind::indefinite:
        case Kind::longForm:
          modifier = &t;
          break;
        case Kind::open: {
          if (depth >= kMaxDepth) {
            tooDeep = true;
            return false;
          }
          Bytes inner;
          if (!group(inner, depth + 1, &t)) return false;
          if (modifier && modifier->kind == Kind::indefinite) {
            out.push_back(0x80);
            out.insert(out.end(), inner.begin(), inner.end());
            out.push_back(0);
            out.push_back(0);
          } else {
            if (!length(out, inner.size(), modifier ? modifier->count : 0, modifier ? modifier->line : 0))
              return false;
            out.insert(out.end(), inner.begin(), inner.end());
          }
          modifier = nullptr;
          break;
        }
        case Kind::close:
          if (!opener) return error(t.line, "unmatched '}'");
          return true;
        case Kind::end:
          if (opener) return error(opener->line, "unmatched '{'");
          return true;
        case Kind::bad:
          break;
      }
    }
  }
};

// What the model expects of `text`, or nothing when it nests too deep.
std::optional<Expected> model(std::string_view text) {
  const std::vector<Tok> toks = tokenize(text);
  Model m(toks);
  if (m.group(m.result.octets, 0, nullptr)) return m.result;
  if (m.tooDeep) return std::nullopt;
  m.result.octets.clear();
  return m.result;
}

// ---------------------------------------------------------------------------

// Compiles `text` twice, the second time through the library's public
// entry point, and checks the properties that hold for any text.
tagsmith::Result<Bytes> compileChecked(std::string_view text) {
  tagsmith::Result<Bytes> first = tagsmith::compileText(text);
  if (!first.ok() && !first.value.empty()) fail("an error came with octets", text, describe(first));
  const tagsmith::CompileResult second = tagsmith::compile(text);
  if (!second.ok() && !second.octets.empty()) fail("compile(): an error came with octets", text, describe(first));
  if (first.ok() != second.ok() || first.value != second.octets ||
      (!first.ok() && (first.err->message() != second.error->message || first.err->line != second.error->line)))
    fail("two compilations differ", text,
         describe(first) + "\n" + (second.ok() ? "octets " + hex(second.octets) : "error \"" + second.error->message + "\""));
  return first;
}

void checkModel(std::string_view text, const tagsmith::Result<Bytes>& got) {
  std::optional<Expected> want = model(text);
  if (!want) return;
  if (want->ok) {
    if (!got.ok() || got.value != want->octets) fail("differs from the model", text, "model: octets " + hex(want->octets) + "\ngot:   " + describe(got));
    return;
  }
  if (got.ok() || got.err->line != want->line || got.err->message().find(want->fragment) == std::string::npos)
    fail("differs from the model", text,
         "model: error on line " + std::to_string(want->line) + " with \"" + want->fragment + "\"\ngot:   " + describe(got));
}

// A tag expression can ask for any number of identifier octets; a run that
// honours a count in the billions only measures the allocator. Texts that
// ask for more than this are left out.
bool asksForHugeOutput(std::string_view text) {
  constexpr std::string_view prefix = "long-form:";
  for (size_t at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
    size_t k = at + prefix.size();
    if (k < text.size() && text[k] == '+') ++k;
    while (k < text.size() && text[k] == '0') ++k;
    size_t digits = 0;
    uint64_t value = 0;
    for (; k < text.size() && text[k] >= '0' && text[k] <= '9'; ++k, ++digits)
      if (digits < 19) value = value * 10 + static_cast<uint64_t>(text[k] - '0');
    if (digits > 6 || value > 200000) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Texts of the subset, built from the fuzz data.

class Source {
 public:
  Source(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

void appendHexLiteral(std::string& text, size_t octets, uint8_t seed, bool upper) {
  static const char lower[] = "0123456789abcdef", capital[] = "0123456789ABCDEF";
  const char* digits = upper ? capital : lower;
  const size_t at = text.size();
  text.resize(at + 2 * octets + 2);
  char* p = text.data() + at;
  *p++ = '`';
  for (size_t k = 0; k < octets; ++k) {
    const auto v = static_cast<uint8_t>(seed + 37 * k);
    *p++ = digits[v >> 4];
    *p++ = digits[v & 0xF];
  }
  *p = '`';
}

std::string structuredText(Source& in) {
  static const char* const counts[] = {"9223372036854775807", "9223372036854775808", "99999999999999999999",
                                       "-1", "-0", "0", "+2", "002", "", "x", "2x", "-9223372036854775808"};
  static const char* const separators[] = {" ", "\n", "\t", "\r\n", " # note\n", "\r", "  "};
  std::string text;
  int depth = 0;
  auto separate = [&] { text += separators[in.byte() % 7]; };
  while (!in.empty() && text.size() < (1u << 15)) {  // one big literal may pass it
    const uint8_t b = in.byte();
    switch (b % 22) {
      case 0: case 1: case 2: case 3:
        text += '{';
        ++depth;
        break;
      case 4: case 5: case 6:
        if (depth > 0 || b % 64 == 6) {  // now and then one too many
          text += '}';
          if (depth > 0) --depth;
        }
        break;
      case 7:
        text += "indefinite";
        separate();
        break;
      case 8: {
        const uint8_t v = in.byte();
        text += "long-form:";
        text += v < 244 ? std::to_string(v % 131) : counts[v - 244];
        separate();
        break;
      }
      case 9: case 10:
        appendHexLiteral(text, in.byte() % 40, b, b & 0x20);
        break;
      case 11:  // past the in-place limit of the compiler and the 1- and 2-octet lengths
        if (b >= 242)  // rarely, around the 3-octet lengths
          appendHexLiteral(text, 65536 - 1024 + size_t{in.byte()} * 8, b, b & 0x20);
        else
          appendHexLiteral(text, 100 + size_t{in.byte()} * 4, b, b & 0x20);
        break;
      case 12: {  // a literal with one defect somewhere: a byte that is no digit, or one digit too many
        const size_t octets = in.byte() % 24;
        const size_t at = text.size() + 1 + in.byte() % (2 * octets + 1);
        appendHexLiteral(text, octets, b, b & 0x20);
        const uint8_t defect = in.byte();
        if (defect % 4 == 0 || defect == '`') text.insert(at, 1, 'a');
        else text.insert(at, 1, static_cast<char>(defect));
        break;
      }
      case 13:
        text += "# comment { } ` indefinite";
        text += in.empty() ? "" : "\n";
        break;
      case 14:
        separate();
        break;
      case 15:
        if (b & 0x10) text += "``";
        else text += '\n';
        break;
      case 16:
        text += tagsmith::kUniversalTags[in.byte() % tagsmith::kUniversalTags.size()].name;
        separate();
        break;
      case 17: {  // an integer of 1 to 20 digits, or one at a boundary
        static const char* const edges[] = {"9223372036854775807", "9223372036854775808", "-9223372036854775808",
                                            "-9223372036854775809", "-0", "000", "127", "128", "-128", "-129",
                                            "255", "256", "-32768", "-32769", "00000000000000000000001"};
        const uint8_t v = in.byte();
        if (v < 15) {
          text += edges[v];
        } else {
          if (v & 1) text += '-';
          const size_t digits = 1 + v % 20;
          for (size_t k = 0; k < digits; ++k) text += static_cast<char>('0' + in.byte() % 10);
        }
        separate();
        break;
      }
      case 18: {  // an object identifier of 2 to 5 arcs
        static const char* const arcs[] = {"0", "1", "2", "3", "39", "40", "47", "127", "128", "16383",
                                           "16384", "4294967215", "4294967216", "4294967295", "4294967296", "007"};
        const size_t count = 2 + in.byte() % 4;
        for (size_t k = 0; k < count; ++k) {
          if (k) text += '.';
          text += arcs[in.byte() % 16];
        }
        separate();
        break;
      }
      case 19: {
        static const char* const words[] = {"TRUE", "FALSE", "true", "x", "1.", ".1", "1..2", "-1.2", "]",
                                            "+5", "SEQUENCEx", "Indefinite", "long-form", "0x10", "-", "\xC3\xA9"};
        text += words[in.byte() % 16];
        separate();
        break;
      }
      case 20: {  // a string literal: plain text, escapes, UTF-8, now and then a fault
        // Runs of ASCII and of characters of every length reach past the 16
        // bytes the string fast path takes at once.
        static const char* const pieces[] = {
            "a", "# {`[", " ", "\n", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "\\x41", "\\xfF",
            "\\u00e9", "\\uD83D\\uDE00", "\\U0001F600", "\\U00110000", "\\UFFFFFFFF", "\\n", "\\\"",
            "\\\\", "The quick brown fox jumps over 13 lazy dogs.",
            "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x94\x90\x61\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
            "\\u0100", "\\t", "\\x4", "\\\n", "\xFF", "\xC0\x80", "\xED\xA0\x80", "\xC3", "\r\t"};
        const uint8_t form = in.byte();
        text += form % 3 == 0 ? "\"" : form % 3 == 1 ? "u\"" : "U\"";
        for (size_t k = in.byte() % 24; k > 0; --k) {
          const uint8_t p = in.byte();
          text += pieces[p % 28 < 19 || p >= 240 ? p % 28 : p % 19];  // faults are rarer
        }
        if (!in.empty()) text += '"';
        break;
      }
      case 21: {  // a tag expression
        static const char* const classes[] = {"", "APPLICATION ", "UNIVERSAL ", "PRIVATE ", "CONTEXT ", "application "};
        static const char* const numbers[] = {"0", "1", "30", "31", "127", "128", "16383", "16384", "2097152",
                                              "4294967295", "4294967296", "007", "", "x"};
        static const char* const endings[] = {"", "", " PRIMITIVE", " CONSTRUCTED", " PRIMITIVE CONSTRUCTED", " foo", " ",
                                              "\n"};
        const uint8_t v = in.byte();
        text += '[';
        if (v & 1) text += "long-form:" + std::to_string(in.byte() % 12) + " ";
        if (v & 2) {
          text += tagsmith::kUniversalTags[in.byte() % tagsmith::kUniversalTags.size()].name;
        } else {
          text += classes[in.byte() % 6];
          text += numbers[in.byte() % 14];
        }
        text += endings[(v >> 2) % 8];
        if (!in.empty() || v & 0x80) text += ']';
        break;
      }
    }
  }
  const uint8_t ending = in.byte();
  if (ending % 8 != 0) text.append(static_cast<size_t>(depth), '}');
  else if (ending == 8) text += "`00\n";  // unmatched backtick
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  if (raw.find('[') == std::string_view::npos || !asksForHugeOutput(raw)) checkModel(raw, compileChecked(raw));

  Source in(data, size);
  const std::string text = structuredText(in);
  checkModel(text, compileChecked(text));
  return 0;
}
