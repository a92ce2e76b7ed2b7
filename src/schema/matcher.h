// The field matcher: runs beside the element walk (walk.h), told of each of
// its events, and names each element from the ASN.1 definitions
// (schema/schema.h): its field ("serialNumber") and its path
// ("tbsCertificate.extensions[2].extnValue", list members with [i], CHOICE
// alternatives as components of their own).
//
// Each open element has one level on an explicit stack, saying what its
// contents hold: the components of a SEQUENCE or SET, the members of a
// SEQUENCE OF or SET OF, or one element (inside an explicit tag, or the
// value an OCTET STRING or BIT STRING encodes: an extension's value by its
// extnID, a CMS content by its content type, a PKCS #12 bag by its id). An
// element is matched against the components from where the last match left
// off, so the work is constant for each element but for the length of a
// SEQUENCE's list of components. Where the octets stop matching the
// definition, that element, what it holds and what follows it in its parent
// are left unnamed; an unnamed subtree costs a counter, not a level. Field
// names are views into the definitions; a path is made only when asked for.
//
// The kind of each top-level element is the root the matcher was given, or
// is found from its structure: the top-level types are tried in order on
// the elements of its first three levels (at most 64 of them), and the
// first that names them all is taken; failing that, the one that names the
// most before its first miss, provided it names the first two levels (all
// their elements, and the top-level element ends with every component it
// needs, or has more than the 64 to look at). The last kind taken is tried
// first.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "schema/schema.h"
#include "ber/walk.h"

namespace tagsmith {

// Whether elements are named, and as what: from the built-in definitions,
// each top-level element as the root of index `root` or as found.
struct Naming {
  bool on = true;
  uint32_t root = kNone;  // kNone: found from the structure
  static Naming off() { return Naming{false, kNone}; }
};

class FieldMatcher {
 public:
  static constexpr uint32_t kFindRoot = kNone;

  // Names the elements of `in` (the octets the walk reads) from `schema`:
  // each top-level element as the root of that index, or as found
  // (kFindRoot).
  FieldMatcher(const Schema& schema, std::span<const uint8_t> in, uint32_t root = kFindRoot);
  ~FieldMatcher();
  FieldMatcher(const FieldMatcher&) = delete;
  FieldMatcher& operator=(const FieldMatcher&) = delete;

  // The second pass's events, in order, before the sink that asks for the
  // names.
  void open(const ElementHeader& h, ContentsForm form) {
    curOpen_ = false;
    if (unnamedDepth_ > 0) {
      ++unnamedDepth_;
      cur_.field = 0;
      return;
    }
    match(h);
    if (cur_.field == 0) {
      ++unnamedDepth_;
      return;
    }
    if (cur_.mode == kContents) {
      // An OCTET STRING or BIT STRING: what it encodes, where the walk
      // finds elements in it and the definition knows their type.
      const bool known = form == ContentsForm::encapsulated && cur_.open != kNone;
      cur_.mode = known ? kOne : form == ContentsForm::encapsulated ? kUnnamed : kSegments;
      cur_.ref = cur_.open;
      cur_.tagAt = 0;
      cur_.open = kNone;
    }
    levels_.push_back(cur_);
    curOpen_ = true;
  }
  void primitive(const ElementHeader& h, std::span<const uint8_t> contents) {
    curOpen_ = false;
    if (unnamedDepth_ > 0) {
      cur_.field = 0;
      return;
    }
    match(h);
    if (cur_.field != 0 && cur_.slot != kNone && schema_.fields[cur_.slot].key)
      recordKey(levels_.back(), cur_.local, contents.data(), contents.size());
  }
  void close(ContentsForm = ContentsForm::constructed) {
    curOpen_ = false;
    if (unnamedDepth_ > 0) {
      --unnamedDepth_;
      return;
    }
    if (levels_.empty()) return;
    const Level& child = levels_.back();
    if (probing_ && child.mode == kFields) checkComplete(child);
    // A key in the first component of a component (an AlgorithmIdentifier's
    // algorithm) is that component's key too.
    if (levels_.size() > 1 && child.local != kNone && child.keys > 0 && child.keySlot[0] == 0)
      recordKey(levels_.end()[-2], child.local, child.keyAt[0], child.keyLength[0]);
    levels_.pop_back();
  }
  void noise() {
    curOpen_ = false;
    cur_.field = 0;
  }
  // After open(): whether what the element holds can change nothing outside
  // it, whatever it is, so that a walk that needs the matcher only after
  // the element may leave its contents out (open() then close()). Only a
  // component of a SEQUENCE or SET whose first component holds an
  // identifier, or may hold a component that does, hands a key on to its
  // parent (close()).
  bool closesQuietly() const {
    if (unnamedDepth_ > 0) return true;
    const Level& level = levels_.back();
    if (level.local == kNone || (level.mode != kFields && level.mode != kSet)) return true;
    const SchemaNode& node = schema_.nodes[level.node];
    if (node.count == 0) return true;
    const SchemaField& first = schema_.fields[node.first];
    return !first.key && schema_.nodes[schema_.refs[first.ref].node].kind == NodeKind::leaf;
  }
  // The matcher's state between two events, for a walk that begins there
  // (the pieces of the second pass begin at the first pass's seams).
  struct Snapshot;
  Snapshot snapshot() const;
  void restore(const Snapshot& s);

  // The element of the last open() or primitive(): whether it is named, its
  // field (an empty view where nothing is known), its path appended to
  // `out`, and the component it fills, or that an explicit tag or an OCTET
  // STRING around it fills (null for none: a list member, the top level, an
  // unnamed element).
  bool named() const { return cur_.field != 0; }
  std::string_view field() const { return schema_.names[cur_.field]; }
  void appendPath(std::string& out) const;
  std::string path() const {
    std::string out;
    appendPath(out);
    return out;
  }
  const SchemaField* component() const {
    return cur_.field != 0 && cur_.slot != kNone ? &schema_.fields[cur_.slot] : nullptr;
  }
  // The node of its type, or kNone.
  uint32_t node() const { return cur_.field != 0 ? cur_.node : kNone; }

  const Schema& schema() const { return schema_; }

 private:
  // What an element's contents hold: nothing named; components; members;
  // one element (of tag tagAt of ref); a primitive type's contents (until
  // the walk says how it shows them); the segments of a string in the
  // constructed form, each named as the string.
  enum Mode : uint8_t { kUnnamed, kFields, kSet, kList, kOne, kContents, kSegments };

  struct Level {
    Mode mode = kUnnamed;  // what its contents hold
    uint8_t tagAt = 0;     // kOne: the tag of `ref` the element inside has
    uint8_t alts = 0;      // CHOICE alternatives in alt
    uint8_t keys = 0;      // identifiers kept for open types
    uint16_t field = 0;    // the element's name
    uint16_t part = 0;     // its component's name in the path (0: none)
    uint16_t alt[2] = {0, 0};
    uint32_t index = kNone;  // a list member's index
    uint32_t ref = kNone;    // kOne: the Ref inside; kList: the members' Ref
    uint32_t node = kNone;   // its type
    uint32_t next = 0;       // kFields: the next component; kList, kOne: elements so far
    uint32_t open = kNone;   // the Ref an open type gives its value or contents
    uint32_t slot = kNone;   // the component it fills (an index into fields)
    uint32_t local = kNone;  // and that component's place in its SEQUENCE or SET
    uint32_t keySlot[2] = {kNone, kNone};  // the first `keys` of these three are kept
    uint32_t keyLength[2] = {0, 0};
    const uint8_t* keyAt[2] = {nullptr, nullptr};
  };

  static void recordKey(Level& level, uint32_t local, const uint8_t* at, size_t length) {
    const int k = level.keys < 2 ? level.keys++ : 1;
    level.keySlot[k] = local;
    level.keyAt[k] = at;
    level.keyLength[k] = static_cast<uint32_t>(length);
  }

  void match(const ElementHeader& h);
  // Whether an element of tag `tag` can be the first element of `ref`.
  bool accepts(uint32_t ref, TagKey tag) const {
    const TagKey first = schema_.refs[ref].tags[0];
    return first != kNoTag ? first == tag : acceptsUntagged(ref, tag);
  }
  bool acceptsUntagged(uint32_t ref, TagKey tag) const;
  uint32_t alternativeOf(uint32_t node, TagKey tag) const;
  void enter(uint32_t ref, uint32_t tagAt, TagKey tag, uint32_t open);
  uint32_t openRef(const Level& parent, const SchemaField& f);
  uint32_t lookUp(uint32_t map, const uint8_t* at, uint32_t length);
  uint32_t findRoot(const ElementHeader& h);
  void checkComplete(const Level& level);
  size_t probe(uint32_t root, const ElementHeader& h, bool& complete, bool& firstLevels);

  const Schema& schema_;
  std::span<const uint8_t> in_;
  uint32_t root_;
  uint32_t lastRoot_ = kNone;
  std::vector<Level> levels_;
  size_t unnamedDepth_ = 0;
  Level cur_;
  bool curOpen_ = false;  // cur_ is levels_.back() too
  // The last identifiers an open type's map was asked for, by their
  // octets, and the Refs it gave: the same few come again and again.
  struct Memo {
    uint32_t map = kNone;
    uint32_t length = 0;
    uint32_t ref = kNone;
    uint8_t octets[20];
  };
  Memo memo_[128];
  // The alternatives of CHOICEs found for tags (alternativeOf).
  struct Choice {
    uint32_t node = kNone;
    TagKey tag = kNoTag;
    uint32_t alternative = 0;
  };
  mutable Choice choices_[64];
  std::unique_ptr<FieldMatcher> probe_;  // tries roots (kFindRoot)
  bool probing_ = false;                 // a probe: notes a SEQUENCE that ends before a component it needs
  bool incomplete_ = false;

 public:
  struct Snapshot {
    std::vector<Level> levels;
    size_t unnamedDepth = 0;
    uint32_t lastRoot = kNone;
  };
};

}  // namespace tagsmith
