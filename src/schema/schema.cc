#include "schema/schema.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

namespace tagsmith {

namespace {

struct Keyword {
  std::string_view word;
  NodeKind kind;
  uint32_t universal;
};

// The bases of a REF that are no type's name.
constexpr Keyword kKeywords[] = {
    {"BOOLEAN", NodeKind::leaf, universal::kBoolean},
    {"INTEGER", NodeKind::leaf, universal::kInteger},
    {"BIT-STRING", NodeKind::leaf, universal::kBitString},
    {"OCTET-STRING", NodeKind::leaf, universal::kOctetString},
    {"NULL", NodeKind::leaf, universal::kNull},
    {"OBJECT-IDENTIFIER", NodeKind::leaf, universal::kObjectIdentifier},
    {"ObjectDescriptor", NodeKind::leaf, universal::kObjectDescriptor},
    {"REAL", NodeKind::leaf, universal::kReal},
    {"ENUMERATED", NodeKind::leaf, universal::kEnumerated},
    {"UTF8String", NodeKind::leaf, universal::kUtf8String},
    {"NumericString", NodeKind::leaf, universal::kNumericString},
    {"PrintableString", NodeKind::leaf, universal::kPrintableString},
    {"TeletexString", NodeKind::leaf, universal::kT61String},
    {"VideotexString", NodeKind::leaf, universal::kVideotexString},
    {"IA5String", NodeKind::leaf, universal::kIa5String},
    {"UTCTime", NodeKind::leaf, universal::kUtcTime},
    {"GeneralizedTime", NodeKind::leaf, universal::kGeneralizedTime},
    {"GraphicString", NodeKind::leaf, universal::kGraphicString},
    {"VisibleString", NodeKind::leaf, universal::kVisibleString},
    {"GeneralString", NodeKind::leaf, universal::kGeneralString},
    {"UniversalString", NodeKind::leaf, universal::kUniversalString},
    {"BMPString", NodeKind::leaf, universal::kBmpString},
    {"SEQUENCE", NodeKind::sequence, universal::kSequence},
    {"SET", NodeKind::set, universal::kSet},
    {"SEQUENCE-OF", NodeKind::sequenceOf, universal::kSequence},
    {"SET-OF", NodeKind::setOf, universal::kSet},
    {"CHOICE", NodeKind::choice, 0},
    {"ANY", NodeKind::any, 0},
};

const Keyword* keyword(std::string_view word) {
  for (const Keyword& k : kKeywords)
    if (k.word == word) return &k;
  return nullptr;
}

std::vector<std::string_view> splitWords(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool parseNumber(std::string_view s, uint64_t& out) {
  if (s.empty() || s.size() > 18) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

// "[0]E", "[A1]I": the tag and whether it is explicit.
bool parseTagToken(std::string_view word, TagKey& tag, bool& explicitTag) {
  if (word.size() < 4 || word[0] != '[' || word[word.size() - 2] != ']') return false;
  const char mode = word.back();
  if (mode != 'E' && mode != 'I') return false;
  explicitTag = mode == 'E';
  std::string_view inner = word.substr(1, word.size() - 3);
  Class tagClass = kClassContextSpecific;
  if (!inner.empty() && (inner[0] == 'A' || inner[0] == 'P' || inner[0] == 'U')) {
    tagClass = inner[0] == 'A' ? kClassApplication : inner[0] == 'P' ? kClassPrivate : kClassUniversal;
    inner.remove_prefix(1);
  }
  uint64_t number = 0;
  if (!parseNumber(inner, number) || number >= (uint64_t{1} << 30)) return false;
  tag = tagKey(tagClass, static_cast<uint32_t>(number));
  return true;
}

// The contents octets of an object identifier in dotted decimal.
bool encodeDotted(std::string_view dotted, std::string& out) {
  out.clear();
  std::vector<uint64_t> arcs;
  size_t i = 0;
  while (i <= dotted.size()) {
    const size_t dot = std::min(dotted.find('.', i), dotted.size());
    uint64_t arc = 0;
    if (!parseNumber(dotted.substr(i, dot - i), arc)) return false;
    arcs.push_back(arc);
    i = dot + 1;
  }
  if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40)) return false;
  auto put = [&](uint64_t v) {
    char buffer[10];
    int n = 0;
    do {
      buffer[n++] = static_cast<char>(v & 0x7F);
      v >>= 7;
    } while (v != 0);
    while (n > 1) out.push_back(static_cast<char>(buffer[--n] | 0x80));
    out.push_back(buffer[0]);
  };
  put(arcs[0] * 40 + arcs[1]);
  for (size_t k = 2; k < arcs.size(); ++k) put(arcs[k]);
  return true;
}

bool parseHex(std::string_view hex, std::string& out) {
  out.clear();
  if (hex == "-") return true;
  if (hex.size() % 2 != 0) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return true;
}

// The hash of a map's key, eight octets at a time (identifiers are short).
uint64_t hashKey(uint32_t map, std::string_view oid) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15;
  uint64_t h = (static_cast<uint64_t>(oid.size()) << 32 | map) * kMultiplier;
  size_t i = 0;
  for (; i + 8 <= oid.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, oid.data() + i, 8);
    h = (h ^ word) * kMultiplier;
  }
  uint64_t tail = 0;
  if (i < oid.size()) std::memcpy(&tail, oid.data() + i, oid.size() - i);
  h = (h ^ tail) * kMultiplier;
  return h ^ h >> 32;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

class Reader {
 public:
  struct TypeLine {
    uint32_t node;
    int64_t number;
    std::vector<std::string_view> rest;
    std::vector<std::pair<std::string_view, int64_t>> components = {};
  };
  explicit Reader(Schema& s) : s_(s) { s_.names.push_back(""); }

  uint16_t intern(std::string_view name) {
    auto [it, added] = nameIds_.try_emplace(name, static_cast<uint16_t>(s_.names.size()));
    if (added) s_.names.push_back(name);
    return it->second;
  }

  // The first pass: every type line's node and tags, so that references may
  // come before the line they name.
  Result<bool> declare(std::string_view line, int64_t number) {
    const auto words = splitWords(line);
    if (words.size() < 3) return lineError(number, "a type line needs a name and a type");
    if (types_.count(words[1])) return lineError(number, "type " + std::string(words[1]) + " defined twice");
    const uint32_t node = static_cast<uint32_t>(s_.nodes.size());
    s_.nodes.emplace_back();
    s_.nodes.back().name = intern(words[1]);
    SchemaRef ref;
    ref.node = node;
    size_t i = 2;
    const std::vector<std::pair<TagKey, bool>> mods = tagTokens(words, i);
    const Keyword* k = i < words.size() ? keyword(words[i]) : nullptr;
    if (!k) return lineError(number, "type " + std::string(words[1]) + " has no kind");
    s_.nodes[node].kind = k->kind;
    s_.nodes[node].universal = k->universal;
    const TagKey own = k->kind == NodeKind::choice || k->kind == NodeKind::any ? kNoTag
                                                                                 : tagKey(kClassUniversal, k->universal);
    auto composed = compose(mods, std::vector<TagKey>{own});
    if (!composed) return lineError(number, "too many tags");
    std::copy(composed->begin(), composed->end(), ref.tags);
    ref.count = static_cast<uint8_t>(composed->size());
    types_[words[1]] = static_cast<uint32_t>(s_.refs.size());
    s_.refs.push_back(ref);
    lines_.push_back({node, number, std::vector<std::string_view>(words.begin() + static_cast<ptrdiff_t>(i) + 1, words.end())});
    return true;
  }

  // The tag tokens from words[i] on (outermost first), i past them.
  static std::vector<std::pair<TagKey, bool>> tagTokens(const std::vector<std::string_view>& words, size_t& i) {
    std::vector<std::pair<TagKey, bool>> mods;
    for (; i < words.size(); ++i) {
      TagKey tag;
      bool explicitTag;
      if (!parseTagToken(words[i], tag, explicitTag)) break;
      mods.emplace_back(tag, explicitTag);
    }
    return mods;
  }

  // Tags `mods` (outermost first) put on a type of tags `inner`.
  static std::optional<std::vector<TagKey>> compose(const std::vector<std::pair<TagKey, bool>>& mods,
                                                    std::vector<TagKey> inner) {
    for (size_t m = mods.size(); m-- > 0;) {
      if (mods[m].second || inner.front() == kNoTag)
        inner.insert(inner.begin(), mods[m].first);  // a tagged CHOICE or ANY is explicitly tagged
      else
        inner.front() = mods[m].first;
    }
    if (inner.size() > 4) return std::nullopt;
    return inner;
  }

  // A REF from words[i]: its Ref's index, i past it.
  Result<uint32_t> ref(const std::vector<std::string_view>& words, size_t& i, int64_t number) {
    const std::vector<std::pair<TagKey, bool>> mods = tagTokens(words, i);
    if (i == words.size()) return lineError(number, "a type is missing");
    const std::string_view base = words[i++];
    SchemaRef r;
    if (auto named = types_.find(base); named != types_.end()) {
      r = s_.refs[named->second];
    } else if (const Keyword* k = keyword(base)) {
      r.count = 1;
      r.tags[0] = k->kind == NodeKind::choice || k->kind == NodeKind::any ? kNoTag
                                                                            : tagKey(kClassUniversal, k->universal);
      if (k->kind == NodeKind::sequenceOf || k->kind == NodeKind::setOf) {
        auto member = ref(words, i, number);
        if (!member.ok()) return member;
        r.node = static_cast<uint32_t>(s_.nodes.size());
        s_.nodes.push_back(SchemaNode{k->kind, k->universal, 0, 0, 0, member.value});
      } else if (k->kind == NodeKind::leaf || k->kind == NodeKind::any) {
        uint32_t contained = kNone;
        if (i < words.size() && words[i] == "CONTAINING") {
          ++i;
          auto inner = ref(words, i, number);
          if (!inner.ok()) return inner;
          contained = inner.value;
        }
        if (contained == kNone) {
          auto [it, added] = leaves_.try_emplace(k->universal + (k->kind == NodeKind::any ? 1000 : 0),
                                                 static_cast<uint32_t>(s_.nodes.size()));
          if (added) s_.nodes.push_back(SchemaNode{k->kind, k->universal, 0, 0, 0, kNone});
          r.node = it->second;
        } else {
          r.node = static_cast<uint32_t>(s_.nodes.size());
          s_.nodes.push_back(SchemaNode{k->kind, k->universal, 0, 0, 0, contained});
        }
      } else {
        return lineError(number, std::string(base) + " is allowed in a type line only");
      }
    } else {
      return lineError(number, "no type " + std::string(base));
    }
    std::vector<TagKey> inner(r.tags, r.tags + r.count);
    auto composed = compose(mods, inner);
    if (!composed) return lineError(number, "too many tags");
    std::copy(composed->begin(), composed->end(), r.tags);
    r.count = static_cast<uint8_t>(composed->size());
    s_.refs.push_back(r);
    return static_cast<uint32_t>(s_.refs.size() - 1);
  }

  // The second pass: what each type line holds after its kind, and its
  // component lines.
  Result<bool> define() {
    for (const TypeLine& t : lines_) {
      const NodeKind kind = s_.nodes[t.node].kind;
      const std::vector<std::string_view>& rest = t.rest;
      size_t i = 0;
      if (kind == NodeKind::sequenceOf || kind == NodeKind::setOf) {
        auto member = ref(rest, i, t.number);
        if (!member.ok()) return member.err.value();
        s_.nodes[t.node].member = member.value;
      } else if (kind == NodeKind::leaf && s_.nodes[t.node].universal == universal::kBitString) {
        s_.nodes[t.node].first = static_cast<uint32_t>(s_.bits.size());
        for (std::string_view bit : rest) {
          const size_t open = bit.find('(');
          uint64_t value = 0;
          if (open == std::string_view::npos || bit.back() != ')' ||
              !parseNumber(bit.substr(open + 1, bit.size() - open - 2), value))
            return lineError(t.number, "invalid named bit " + std::string(bit));
          s_.bits.push_back({intern(bit.substr(0, open)), static_cast<uint32_t>(value)});
        }
        s_.nodes[t.node].count = static_cast<uint32_t>(s_.bits.size()) - s_.nodes[t.node].first;
        i = rest.size();
      } else if (kind == NodeKind::sequence || kind == NodeKind::set || kind == NodeKind::choice) {
        auto fields = components(t);
        if (!fields.ok()) return fields.err.value();
      }
      if (i != rest.size()) return lineError(t.number, "unexpected " + std::string(rest[i]));
    }
    return true;
  }

  Result<bool> components(const TypeLine& t) {
    const uint32_t first = static_cast<uint32_t>(s_.fields.size());
    std::vector<std::pair<std::string_view, int64_t>> opens;
    std::vector<std::string_view> names;
    for (const auto& [line, number] : t.components) {
      const auto words = splitWords(line);
      if (words.empty()) return lineError(number, "a component needs a name");
      SchemaField f;
      f.name = intern(words[0]);
      size_t i = 1;
      auto r = ref(words, i, number);
      if (!r.ok()) return r.err.value();
      f.ref = r.value;
      std::string_view open;
      for (; i < words.size(); ++i) {
        if (words[i] == "OPTIONAL") {
          f.optional = 1;
        } else if (words[i] == "DEFAULT" && i + 1 < words.size()) {
          std::string octets;
          if (!parseHex(words[++i], octets)) return lineError(number, "invalid default " + std::string(words[i]));
          f.optional = 1;
          f.defaultValue = static_cast<uint32_t>(s_.defaults.size());
          s_.defaults.push_back(std::move(octets));
        } else if (words[i].starts_with("open=")) {
          open = words[i].substr(5);
        } else {
          return lineError(number, "unexpected " + std::string(words[i]));
        }
      }
      if (!open.empty()) {
        const size_t colon = open.find(':');
        const std::string_view key = open.substr(0, colon);
        const std::string_view map = colon == std::string_view::npos ? std::string_view{} : open.substr(colon + 1);
        for (size_t k = 0; k < names.size(); ++k)
          if (names[k] == key) f.openKey = static_cast<uint32_t>(k);
        if (f.openKey == kNone) return lineError(number, "no earlier component " + std::string(key));
        s_.fields[first + f.openKey].key = 1;
        f.openMap = mapIndex(map);
      }
      names.push_back(words[0]);
      s_.fields.push_back(f);
    }
    s_.nodes[t.node].first = first;
    s_.nodes[t.node].count = static_cast<uint32_t>(s_.fields.size()) - first;
    return true;
  }

  uint32_t mapIndex(std::string_view name) {
    auto [it, added] = maps_.try_emplace(name, static_cast<uint32_t>(s_.mapNames.size()));
    if (added) s_.mapNames.push_back(name);
    return it->second;
  }

  std::vector<TypeLine> lines_;
  std::unordered_map<std::string_view, uint32_t> types_;  // name to Ref
  std::unordered_map<std::string_view, uint32_t> maps_;

 private:
  Schema& s_;
  std::unordered_map<std::string_view, uint16_t> nameIds_;
  std::unordered_map<uint32_t, uint32_t> leaves_;  // one node for each leaf
};

}  // namespace

uint32_t Schema::lookUp(uint32_t map, std::span<const uint8_t> oid) const {
  if (mapSlots.empty()) return kNone;
  const std::string_view key(reinterpret_cast<const char*>(oid.data()), oid.size());
  const size_t mask = mapSlots.size() - 1;
  for (size_t at = hashKey(map, key) & mask; mapSlots[at] != 0; at = (at + 1) & mask) {
    const MapEntry& e = mapEntries[mapSlots[at] - 1];
    if (e.map == map && e.oid == key) return e.ref;
  }
  return kNone;
}

uint32_t Schema::rootNamed(std::string_view name) const {
  const std::string wanted = lower(name);
  for (size_t i = 0; i < roots.size(); ++i)
    if (lower(roots[i].alias) == wanted || lower(roots[i].typeName) == wanted) return static_cast<uint32_t>(i);
  return kNone;
}

uint32_t Schema::rootForLabel(std::string_view label) const {
  for (size_t i = 0; i < roots.size(); ++i)
    for (const std::string& l : roots[i].labels)
      if (l == label) return static_cast<uint32_t>(i);
  return kNone;
}

Result<Schema> parseSchema(std::string_view text) {
  Schema s;
  Reader reader(s);
  struct Line {
    std::string_view text;
    int64_t number;
  };
  std::vector<Line> rootLines, mapLines;
  enum { none, type, map } block = none;
  int64_t number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    if (line.starts_with("  ")) {
      if (block == type)
        reader.lines_.back().components.emplace_back(line, number);
      else if (block == map)
        mapLines.push_back({line, number});
      else
        return lineError(number, "an indented line outside a type or map");
      continue;
    }
    if (line.starts_with("type ")) {
      auto declared = reader.declare(line, number);
      if (!declared.ok()) return declared.err.value();
      block = type;
    } else if (line.starts_with("map ")) {
      mapLines.push_back({line, number});
      block = map;
    } else if (line.starts_with("root ")) {
      rootLines.push_back({line, number});
      block = none;
    } else {
      return lineError(number, "unknown line");
    }
  }
  auto defined = reader.define();
  if (!defined.ok()) return defined.err.value();

  uint32_t currentMap = kNone;
  for (const Line& l : mapLines) {
    const auto words = splitWords(l.text);
    if (l.text[0] != ' ') {
      if (words.size() != 2) return lineError(l.number, "a map line needs a name");
      currentMap = reader.mapIndex(words[1]);
      continue;
    }
    Schema::MapEntry e;
    e.map = currentMap;
    uint64_t integer = 0;
    if (words.size() >= 2 && words[0].find('.') == std::string_view::npos && parseNumber(words[0], integer)) {
      // An INTEGER's contents octets (a map keyed by an INTEGER component).
      do {
        e.oid.insert(e.oid.begin(), static_cast<char>(integer & 0xFF));
        integer >>= 8;
      } while (integer != 0);
      if (static_cast<uint8_t>(e.oid[0]) & 0x80) e.oid.insert(e.oid.begin(), '\0');
    } else if (words.size() < 2 || !encodeDotted(words[0], e.oid)) {
      return lineError(l.number, "invalid identifier");
    }
    size_t i = 1;
    auto r = reader.ref(words, i, l.number);
    if (!r.ok()) return r.err.value();
    if (i != words.size()) return lineError(l.number, "unexpected " + std::string(words[i]));
    e.ref = r.value;
    s.mapEntries.push_back(std::move(e));
  }
  size_t slots = 16;
  while (slots < 2 * s.mapEntries.size()) slots *= 2;
  s.mapSlots.assign(slots, 0);
  for (size_t k = 0; k < s.mapEntries.size(); ++k) {
    size_t at = hashKey(s.mapEntries[k].map, s.mapEntries[k].oid) & (slots - 1);
    while (s.mapSlots[at] != 0) at = (at + 1) & (slots - 1);
    s.mapSlots[at] = static_cast<uint32_t>(k + 1);
  }

  for (const Line& l : rootLines) {
    const auto words = splitWords(l.text);
    if (words.size() < 3) return lineError(l.number, "a root line needs an alias and a type");
    auto it = reader.types_.find(words[2]);
    if (it == reader.types_.end()) return lineError(l.number, "no type " + std::string(words[2]));
    SchemaRoot root{words[1], words[2], it->second, {}};
    for (size_t i = 3; i < words.size(); ++i) {
      std::string label(words[i]);
      for (char& c : label)
        if (c == '_') c = ' ';
      root.labels.push_back(std::move(label));
    }
    s.roots.push_back(std::move(root));
  }
  if (s.names.size() >= 0xFFFF) return lineError(number, "too many names");
  return s;
}

const Schema& builtinSchema() {
  // A table that fails to read names nothing, which the unit tests catch.
  static const Schema schema = [] {
    Result<Schema> parsed = parseSchema(schemaTableText());
    return parsed.ok() ? std::move(parsed.value) : Schema{{}, {}, {}, {}, {""}, {}, {}, {}, {}, {}};
  }();
  return schema;
}

}  // namespace tagsmith
