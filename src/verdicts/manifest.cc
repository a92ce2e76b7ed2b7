#include "verdicts/manifest.h"

#include <cctype>
#include <cstddef>

#include "decompile/pem.h"
#include "base/text.h"

namespace tagsmith {

namespace {

// A cursor over one line of JSON (RFC 8259). Each read gives false, with
// `error` set, where the text does not hold what it was to read.
struct JsonCursor {
  std::string_view s;
  size_t at = 0;
  std::string error;

  void skipSpace() {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\r' || s[at] == '\n')) ++at;
  }
  bool fail(std::string message) {
    if (error.empty()) error = std::move(message) + " at column " + std::to_string(at + 1);
    return false;
  }
  bool peek(char c) {
    skipSpace();
    return at < s.size() && s[at] == c;
  }
  bool expect(char c) {
    if (!peek(c)) return fail(std::string("expected '") + c + "'");
    ++at;
    return true;
  }
  bool literal(std::string_view word) {
    skipSpace();
    if (s.substr(at, word.size()) != word) return false;
    at += word.size();
    return true;
  }

  bool string(std::string& out) {
    if (!expect('"')) return false;
    out.clear();
    while (at < s.size()) {
      const char c = s[at++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return fail("a control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at >= s.size()) break;
      const char e = s[at++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && s.substr(at, 2) == "\\u") {
            at += 2;
            uint32_t low = 0;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("an unpaired surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            return fail("an unpaired surrogate");
          }
          appendUTF8(out, cp);
          break;
        }
        default: return fail("an unknown escape");
      }
    }
    return fail("a string without its closing quote");
  }
  bool hex4(uint32_t& v) {
    if (s.size() - at < 4) return fail("a short \\u escape");
    for (int k = 0; k < 4; ++k) {
      const int d = hexValue(static_cast<unsigned char>(s[at++]));
      if (d < 0) return fail("a bad \\u escape");
      v = v << 4 | static_cast<uint32_t>(d);
    }
    return true;
  }

  bool number(uint64_t& v) {
    skipSpace();
    const size_t start = at;
    v = 0;
    while (at < s.size() && isDecimalDigit(s[at])) {
      const uint64_t d = static_cast<uint64_t>(s[at] - '0');
      if (v > (UINT64_MAX - d) / 10) return fail("a number out of range");
      v = v * 10 + d;
      ++at;
    }
    if (at == start) return fail("expected a number");
    return true;
  }

  // Skips any value, nested ones included, without recursion: the brackets
  // are counted, and strings read as strings.
  bool skipValue() {
    size_t depth = 0;
    std::string ignored;
    do {
      skipSpace();
      if (at >= s.size()) return fail("a value cut short");
      const char c = s[at];
      if (c == '"') {
        if (!string(ignored)) return false;
      } else if (c == '{' || c == '[') {
        ++depth;
        ++at;
      } else if (c == '}' || c == ']') {
        if (depth == 0) return fail("an unexpected bracket");
        --depth;
        ++at;
      } else if (c == ',' || c == ':') {
        if (depth == 0) return fail("an unexpected separator");
        ++at;
      } else {
        const size_t start = at;
        while (at < s.size() && (std::isalnum(static_cast<unsigned char>(s[at])) || s[at] == '-' || s[at] == '+' ||
                                 s[at] == '.')) {
          ++at;
        }
        if (at == start) return fail("an unexpected character");
      }
    } while (depth > 0);
    return true;
  }
};

// Reads a string field that may be null.
bool optionalString(JsonCursor& c, std::optional<std::string>& out) {
  if (c.literal("null")) {
    out.reset();
    return true;
  }
  std::string v;
  if (!c.string(v)) return false;
  out = std::move(v);
  return true;
}

bool readRow(JsonCursor& c, ManifestRow& row) {
  if (!c.expect('{')) return false;
  bool haveFile = false;
  if (!c.peek('}')) {
    for (;;) {
      std::string key;
      if (!c.string(key) || !c.expect(':')) return false;
      bool ok = true;
      if (key == "file") {
        ok = c.string(row.file);
        haveFile = true;
      } else if (key == "rule") {
        ok = optionalString(c, row.rule);
      } else if (key == "clause") {
        ok = optionalString(c, row.clause);
      } else if (key == "description") {
        ok = optionalString(c, row.description);
      } else if (key == "seed") {
        ok = optionalString(c, row.seed);
      } else if (key == "offset") {
        uint64_t v = 0;
        if (c.literal("null")) {
          row.offset.reset();
        } else {
          ok = c.number(v);
          row.offset = v;
        }
      } else if (key == "path") {
        if (c.literal("null")) {
          row.path.reset();
        } else {
          row.path.emplace();
          ok = c.expect('[');
          if (ok && !c.peek(']')) {
            do {
              uint64_t v = 0;
              ok = c.number(v);
              row.path->push_back(v);
            } while (ok && c.peek(',') && c.expect(','));
          }
          ok = ok && c.expect(']');
        }
      } else if (key == "also" || key == "also_more" || key == "field") {
        // Carried into the reports as they stand.
        c.skipSpace();
        const size_t start = c.at;
        ok = c.skipValue();
        if (ok) row.carried.emplace_back(key, std::string(c.s.substr(start, c.at - start)));
      } else {
        ok = c.skipValue();
      }
      if (!ok) return c.fail("a bad value for \"" + key + "\"");
      if (c.peek('}')) break;
      if (!c.expect(',')) return false;
    }
  }
  if (!c.expect('}')) return false;
  c.skipSpace();
  if (c.at != c.s.size()) return c.fail("text after the object");
  if (!haveFile) return c.fail("no \"file\"");
  return true;
}

}  // namespace

Result<std::vector<ManifestRow>> readManifest(std::string_view text) {
  std::vector<ManifestRow> rows;
  LineReader lines(text);
  std::string_view line;
  while (lines.next(line)) {
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    JsonCursor c{line, 0, {}};
    ManifestRow row;
    if (!readRow(c, row)) return lineError(lines.number(), c.error);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tagsmith
