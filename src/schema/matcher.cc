#include "schema/matcher.h"

#include <cstring>
#include <utility>

namespace tagsmith {

namespace {

constexpr size_t kProbeElements = 64;  // elements a probe of a root looks at
constexpr int kProbeDepth = 3;         // in the first levels

}  // namespace

FieldMatcher::FieldMatcher(const Schema& schema, std::span<const uint8_t> in, uint32_t root)
    : schema_(schema), in_(in), root_(root) {
  levels_.reserve(16);
}

FieldMatcher::~FieldMatcher() = default;

// accepts() of an untagged CHOICE, by any of its alternatives (the
// definitions nest these a few deep at most), or ANY, by anything.
bool FieldMatcher::acceptsUntagged(uint32_t ref, TagKey tag) const {
  const uint32_t n = schema_.refs[ref].node;
  const SchemaNode& node = schema_.nodes[n];
  return node.kind != NodeKind::choice || alternativeOf(n, tag) != node.count;
}

// The first alternative of the CHOICE of node `n` that accepts tag `tag`,
// or its count for none, through choices_.
uint32_t FieldMatcher::alternativeOf(uint32_t n, TagKey tag) const {
  Choice& c = choices_[(n * 31 + tag * 7 + (tag >> 24)) % std::size(choices_)];
  if (c.node == n && c.tag == tag) return c.alternative;
  const SchemaNode& node = schema_.nodes[n];
  uint32_t i = 0;
  while (i < node.count && !accepts(schema_.fields[node.first + i].ref, tag)) ++i;
  c = Choice{n, tag, i};
  return i;
}

// Schema::lookUp, through memo_.
uint32_t FieldMatcher::lookUp(uint32_t map, const uint8_t* at, uint32_t length) {
  if (length == 0 || length > sizeof(Memo::octets)) return schema_.lookUp(map, std::span<const uint8_t>(at, length));
  // Identifiers of one map differ mostly in their last octets.
  const uint32_t hash = map * 61 + length * 17 + at[length - 1] * 5u + (length > 1 ? at[length - 2] : 0u);
  Memo& m = memo_[(hash ^ hash >> 7) % std::size(memo_)];
  if (m.map == map && m.length == length) {
    uint32_t i = 0;
    while (i < length && m.octets[i] == at[i]) ++i;
    if (i == length) return m.ref;
  }
  m.map = map;
  m.length = length;
  std::memcpy(m.octets, at, length);
  m.ref = schema_.lookUp(map, std::span<const uint8_t>(at, length));
  return m.ref;
}

uint32_t FieldMatcher::openRef(const Level& parent, const SchemaField& f) {
  if (f.openKey == kNone) return kNone;
  for (int k = 0; k < parent.keys; ++k)
    if (parent.keySlot[k] == f.openKey) return lookUp(f.openMap, parent.keyAt[k], parent.keyLength[k]);
  return kNone;
}

// Names cur_, an element of tag `tag` that is tag `tagAt` of `ref`, with
// `open` the Ref an open type gives its value: its name so far is in cur_.
// Inline in match(), which calls it for nearly every element.
[[gnu::always_inline]] inline void FieldMatcher::enter(uint32_t ref, uint32_t tagAt, TagKey tag, uint32_t open) {
  for (;;) {
    const SchemaRef& r = schema_.refs[ref];
    const TagKey want = r.tags[tagAt];
    if (tagAt + 1 < r.count) {  // an explicit tag around the rest
      if (want != tag) break;
      cur_.mode = kOne;
      cur_.ref = ref;
      cur_.tagAt = static_cast<uint8_t>(tagAt + 1);
      cur_.open = open;
      cur_.node = r.node;
      return;
    }
    const SchemaNode& node = schema_.nodes[r.node];
    if (want == kNoTag) {
      if (node.kind == NodeKind::any) {
        if (open == kNone || !accepts(open, tag)) {
          // A value of no known type: named, what it holds not.
          cur_.node = r.node;
          cur_.mode = kUnnamed;
          return;
        }
        ref = open;
        tagAt = 0;
        open = kNone;
        continue;
      }
      // An untagged CHOICE: the alternative is what the element is.
      const uint32_t i = alternativeOf(r.node, tag);
      if (i == node.count) break;
      const SchemaField& alternative = schema_.fields[node.first + i];
      if (cur_.alts < 2) cur_.alt[cur_.alts++] = alternative.name;
      if (cur_.part == 0 && cur_.index != kNone && cur_.alts == 1) cur_.field = alternative.name;
      ref = alternative.ref;
      tagAt = 0;
      open = kNone;
      continue;
    }
    if (want != tag) break;
    cur_.node = r.node;
    cur_.next = 0;
    switch (node.kind) {
      case NodeKind::sequence:
        cur_.mode = kFields;
        break;
      case NodeKind::set:
        cur_.mode = kSet;
        break;
      case NodeKind::sequenceOf:
      case NodeKind::setOf:
        cur_.mode = kList;
        cur_.ref = node.member;
        if (open != kNone && schema_.nodes[schema_.refs[node.member].node].kind == NodeKind::any) cur_.ref = open;
        break;
      default:
        cur_.mode = kContents;
        cur_.open = node.member != kNone ? node.member : open;
        break;
    }
    return;
  }
  cur_.field = 0;
}

void FieldMatcher::match(const ElementHeader& h) {
  const TagKey tag = tagKey(h.tag);
  // A fresh Level but for the keys' arrays, which are read only up to `keys`.
  cur_.mode = kUnnamed;
  cur_.tagAt = cur_.alts = cur_.keys = 0;
  cur_.field = cur_.part = 0;
  cur_.index = cur_.ref = cur_.node = cur_.open = cur_.slot = cur_.local = kNone;
  cur_.next = 0;
  if (levels_.empty()) {
    const uint32_t root = root_ == kFindRoot ? findRoot(h) : root_;
    if (root == kNone || root >= schema_.roots.size()) return;
    const uint32_t ref = schema_.roots[root].ref;
    cur_.field = schema_.nodes[schema_.refs[ref].node].name;
    enter(ref, 0, tag, kNone);
    return;
  }
  Level& parent = levels_.back();
  switch (parent.mode) {
    case kOne:
      if (parent.next++ > 0) break;
      // Inside an explicit tag, or what an OCTET STRING or BIT STRING
      // encodes: the same component, of the same name.
      cur_.field = parent.field;
      cur_.slot = parent.slot;
      enter(parent.ref, parent.tagAt, tag, parent.open);
      if (cur_.field == 0) parent.mode = kUnnamed;
      return;
    case kSegments:
      cur_.field = parent.field;
      cur_.node = parent.node;
      cur_.mode = kContents;
      return;
    case kList: {
      cur_.index = parent.next++;
      const uint16_t typeName = schema_.nodes[schema_.refs[parent.ref].node].name;
      cur_.field = typeName != 0 ? typeName : parent.field;
      enter(parent.ref, 0, tag, kNone);
      if (cur_.field == 0) parent.mode = kUnnamed;
      return;
    }
    case kFields:
    case kSet: {
      const SchemaNode& node = schema_.nodes[parent.node];
      uint32_t i = parent.mode == kFields ? parent.next : 0;
      for (; i < node.count; ++i) {
        const SchemaField& f = schema_.fields[node.first + i];
        if (accepts(f.ref, tag)) break;
        if (!f.optional && parent.mode == kFields) {
          i = node.count;
          break;
        }
      }
      if (i == node.count) {
        parent.mode = kUnnamed;
        break;
      }
      if (parent.mode == kFields) parent.next = i + 1;
      const SchemaField& f = schema_.fields[node.first + i];
      cur_.field = cur_.part = f.name;
      cur_.slot = node.first + i;
      cur_.local = i;
      enter(f.ref, 0, tag, openRef(parent, f));
      if (cur_.field == 0) parent.mode = kUnnamed;
      return;
    }
    default:
      break;
  }
  cur_.field = 0;
}

FieldMatcher::Snapshot FieldMatcher::snapshot() const { return Snapshot{levels_, unnamedDepth_, lastRoot_}; }

void FieldMatcher::restore(const Snapshot& s) {
  levels_ = s.levels;
  unnamedDepth_ = s.unnamedDepth;
  lastRoot_ = s.lastRoot;
  curOpen_ = false;
  cur_ = Level{};
}

void FieldMatcher::checkComplete(const Level& level) {
  const SchemaNode& node = schema_.nodes[level.node];
  for (uint32_t i = level.next; i < node.count; ++i)
    if (!schema_.fields[node.first + i].optional) incomplete_ = true;
}

void FieldMatcher::appendPath(std::string& out) const {
  if (cur_.field == 0) return;
  const size_t start = out.size();
  auto add = [&](const Level& level) {
    if (level.part != 0) {
      if (out.size() > start) out += '.';
      out += schema_.names[level.part];
    }
    if (level.index != kNone) {
      out += '[';
      out += std::to_string(level.index);
      out += ']';
    }
    for (int k = 0; k < level.alts; ++k) {
      if (out.size() > start) out += '.';
      out += schema_.names[level.alt[k]];
    }
  };
  const size_t outer = levels_.size() - (curOpen_ ? 1 : 0);
  for (size_t i = 0; i < outer; ++i) add(levels_[i]);
  add(cur_);
}

// The root that names the top-level element of header `h` (see the header).
uint32_t FieldMatcher::findRoot(const ElementHeader& h) {
  bool complete = false, firstLevels = false;
  if (lastRoot_ != kNone) {
    probe(lastRoot_, h, complete, firstLevels);
    if (complete) return lastRoot_;
  }
  uint32_t best = kNone;
  size_t bestScore = 0;
  for (uint32_t root = 0; root < schema_.roots.size(); ++root) {
    const size_t score = probe(root, h, complete, firstLevels);
    if (complete) {
      best = root;
      break;
    }
    if (firstLevels && score > bestScore) {
      best = root;
      bestScore = score;
    }
  }
  lastRoot_ = best;
  return best;
}

// Matches the first levels of the element of header `h` as `root`: how many
// elements it names before its first miss; `firstLevels` when it names all
// of the first two levels, `complete` when it also names all the rest it
// looks at.
size_t FieldMatcher::probe(uint32_t root, const ElementHeader& h, bool& complete, bool& firstLevels) {
  if (!probe_) probe_ = std::make_unique<FieldMatcher>(schema_, in_, root);
  FieldMatcher& p = *probe_;
  p.root_ = root;
  p.levels_.clear();
  p.unnamedDepth_ = 0;
  p.probing_ = true;
  p.incomplete_ = false;
  complete = firstLevels = false;

  // A walk of headers over the first levels, with its own stack of ends
  // (an indefinite length ends at its end-of-contents).
  struct Open {
    size_t end;
    bool indefinite;
  };
  Open stack[kProbeDepth];
  int depth = 0;
  size_t pos = h.offset, seen = 0, named = 0;
  bool missed = false, missedEarly = false, rootClosed = false, cut = false;
  const size_t inputEnd = in_.size();
  ElementHeader e;
  NoiseReason why;
  while (seen < kProbeElements) {
    const size_t end = depth == 0 ? inputEnd : stack[depth - 1].end;
    // A level ends at its end-of-contents, or where its contents end.
    const bool eoc = depth > 0 && stack[depth - 1].indefinite && end - pos >= 2 && in_[pos] == 0 && in_[pos + 1] == 0;
    if (eoc || (depth > 0 && pos >= end)) {
      if (eoc) pos += 2;
      --depth;
      p.close();
      if (depth == 0) {
        rootClosed = true;
        break;
      }
      continue;
    }
    if (depth == 0 && seen > 0) break;
    if (!walk_detail::readHeader(in_, pos, end, e, why)) break;
    ++seen;
    const bool descend = e.tag.constructed && depth + 1 < kProbeDepth;
    if (descend) p.open(e, ContentsForm::constructed);
    else p.primitive(e, std::span<const uint8_t>());
    if (p.named() && !missed) ++named;
    if (!p.named()) {
      missed = true;
      if (depth <= 1) missedEarly = true;
    }
    if (descend) {
      stack[depth++] = Open{e.length.indefinite ? end : e.contentsOffset() + static_cast<size_t>(e.length.length),
                            e.length.indefinite};
      pos = e.contentsOffset();
    } else {
      if (e.length.indefinite) {  // its end is not known without reading it: stop looking
        cut = true;
        break;
      }
      pos = e.contentsOffset() + static_cast<size_t>(e.length.length);
    }
    if (depth == 0) break;
  }
  // The first two levels match when all of their elements seen are named
  // and the top-level element ends with all it needs, or is too long to
  // see to its end.
  firstLevels = !missedEarly && !p.incomplete_ && (rootClosed || cut || seen == kProbeElements);
  complete = firstLevels && !missed;
  return named;
}

}  // namespace tagsmith
