// The element walk: octets to a sequence of events (an element opens, a
// primitive element with its contents, an element closes, octets that are no
// element), for the printer and the element listing. Elements are kept on an
// explicit stack, so any depth of nesting costs linear time and memory.
//
// Every octet of the input belongs to exactly one event, in order, and each
// event can be written as text that compiles to exactly its octets:
//   - an element whose header reads (identifier and length octets, the
//     contents within what its parent holds) is an element: constructed ones,
//     and those of indefinite length, hold elements; primitive ones hold their
//     contents;
//   - an indefinite length ends at the first end-of-contents octets (00 00)
//     met where an element would begin; one that meets none before its
//     parent's end is "open-ended": its 80 is kept as an octet and its
//     contents follow as siblings;
//   - a primitive universal OCTET STRING, or a BIT STRING with no unused
//     bits, whose contents are one or more complete elements (of any class;
//     end-of-contents octets 00 00 are none) is "encapsulating": those
//     elements are shown inside it;
//   - from the first header that does not read, the rest of the parent's
//     contents is noise;
//   - two or more end-of-contents octets (00 00) in a row where no
//     indefinite length is open are one piece of noise, not elements;
//   - an empty input is one piece of noise, of no octets.
//
// Whether an indefinite length is open-ended, and whether an OCTET STRING or
// BIT STRING encapsulates, is known only once its contents have been read. A
// first pass finds out and marks those elements by offset; a second pass
// sends the events.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/capacity.h"
#include "ber/reader.h"

namespace tagsmith {

// An element's identifier and length octets, as read.
struct ElementHeader {
  size_t offset = 0;  // of the first identifier octet
  Tag tag;
  ReadLengthResult length;
  size_t headerOctets = 0;  // identifier and length octets

  size_t contentsOffset() const { return offset + headerOctets; }
};

// Why octets are no element.
struct NoiseReason {
  enum class Kind { truncatedTag, truncatedLength, lengthBeyond, endOfContentsRun, emptyInput };
  Kind kind = Kind::truncatedTag;
  uint64_t declared = 0;  // lengthBeyond: the length declared
  uint64_t remaining = 0;  // lengthBeyond: the octets left for the contents
};

// The declared length of octets that are no element because their length
// is past what remains (`noise` starts at their identifier): in decimal, or
// "2^64 or more" for long-form length octets of more than 64 significant
// bits, which readLength gives as the largest value.
inline std::string declaredLengthText(std::span<const uint8_t> noise, uint64_t declared) {
  HeaderFault fault;
  const auto tag = readTag(noise, fault);
  if (tag && tag->octets < noise.size()) {
    const auto length = noise.subspan(tag->octets);
    const size_t count = length[0] & 0x7F;
    if (length[0] > 0x80 && count < length.size()) {
      size_t first = 1;
      while (first <= count && length[first] == 0) ++first;
      if (count + 1 - first > 8) return "2^64 or more";
    }
  }
  return std::to_string(declared);
}

// How an element's contents are shown.
enum class ContentsForm {
  constructed,   // elements, until close()
  encapsulated,  // an OCTET STRING or BIT STRING holding elements, until close();
                 // for a BIT STRING the unused-bits octet 00 comes first
  openEnded,     // an indefinite length without end-of-contents: the octet 80,
                 // then the elements follow as its siblings would; close()
                 // comes where the contents end
};

// What the walk calls, in the order of the octets. `depth` is 0 at the top
// level and one more inside each open element.
//
//   open(header, form, depth)
//   primitive(header, contents, depth)
//   close(form, contentsEnd, endOfContents, depth)
//       contentsEnd: the offset just after the contents; endOfContents:
//       the end-of-contents octets 00 00 follow there
//   noise(offset, octets, why, depth)
template <class Sink>
concept ElementSink = requires(Sink& sink, const ElementHeader& h, ContentsForm form, std::span<const uint8_t> octets,
                               size_t offset, bool flag, const NoiseReason& why, int depth) {
  sink.open(h, form, depth);
  sink.primitive(h, octets, depth);
  sink.close(form, offset, flag, depth);
  sink.noise(offset, octets, why, depth);
};

// A sink that ignores every event, to derive from where only some matter
// (the first pass's reject() included).
struct EmptySink {
  void open(const ElementHeader&, ContentsForm, int) {}
  void primitive(const ElementHeader&, std::span<const uint8_t>, int) {}
  void close(ContentsForm, size_t, bool, int) {}
  void noise(size_t, std::span<const uint8_t>, const NoiseReason&, int) {}
  void reject(int) {}
};

// A sink of the first pass: an ElementSink that also takes events back.
template <class Sink>
concept DiscoverySink = ElementSink<Sink> && requires(Sink& sink, int depth) { sink.reject(depth); };

template <ElementSink Sink>
void walkElements(std::span<const uint8_t> in, Sink& sink);

// ---------------------------------------------------------------------------

// The marks the first pass leaves for the second: the offsets of the
// indefinite lengths that are open-ended and of the OCTET STRINGs and BIT
// STRINGs that hold no elements after all. They are few in nearly every
// input, so they are kept as a list of offsets, and as one bit an octet of
// the input only once the list is full, at about n/16 octets for n octets of
// input: next to nothing for the usual input.
class Marks {
 public:
  explicit Marks(size_t size = 0) : size_(size) {}

  // Marks `offset` (below the size), in any order.
  void mark(size_t offset) {
    if (bits_) {
      bits_[offset >> 3] = static_cast<char>(bits_[offset >> 3] | 1 << (offset & 7));
      return;
    }
    if (count_ == capacity_) {
      if (count_ > 0) return markAsBits(offset);
      // The most the list holds before it turns to bits: room set aside
      // once, never copied, and touched only as it fills.
      capacity_ = (size_ / 128 + 512) * sizeof(size_t);
      offsets_ = allocateWritable(capacity_);
      capacity_ /= sizeof(size_t);
    }
    size_t* list = this->list();
    if (count_ > 0 && offset < list[count_ - 1]) sorted_ = false;
    list[count_++] = offset;
  }

  // Forgets the marks past `offset` that the list holds: those inside an
  // encapsulating candidate that holds no elements after all, whose octets
  // the second pass never reads as elements. The list stays short, and in
  // order unless open-ended lengths nest.
  void forgetAfter(size_t offset) {
    while (count_ > 0 && list()[count_ - 1] > offset) --count_;
  }

  // Marking is done: the list is put in order for `marked`.
  void settle() {
    if (!sorted_) std::sort(list(), list() + count_);
    sorted_ = true;
  }

  // Whether `offset` is marked. Called once marking is done and settled; any
  // number of threads may ask at once.
  bool marked(size_t offset) const {
    if (bits_) return (bits_[offset >> 3] >> (offset & 7) & 1) != 0;
    if (count_ == 0) return false;  // the usual input: asked at every indefinite length
    assert(sorted_);
    return std::binary_search(list(), list() + count_, offset);
  }

 private:
  size_t* list() const { return reinterpret_cast<size_t*>(offsets_.get()); }

  void markAsBits(size_t offset) {
    size_t bytes = size_ / 8 + 1;
    WritableBuffer bits = allocateWritable(bytes);
    std::memset(bits.get(), 0, bytes);
    bits_ = std::move(bits);
    const size_t* list = this->list();
    for (size_t i = 0; i < count_; ++i) mark(list[i]);
    offsets_.reset();
    count_ = capacity_ = 0;
    mark(offset);
  }

  size_t size_;
  WritableBuffer offsets_;  // count_ offsets, of capacity_
  size_t count_ = 0, capacity_ = 0;
  bool sorted_ = true;
  WritableBuffer bits_;  // one bit an octet, once the list is full
};

// An open element: 16 octets a level, the form and the indefinite flag kept
// in the top bits of the end (offsets stay far below 2^61).
class Level {
 public:
  Level() = default;
  Level(size_t offset, size_t end, ContentsForm form, bool indefinite)
      : offset_(offset),
        packed_(static_cast<uint64_t>(end) | static_cast<uint64_t>(form) << 61 | uint64_t{indefinite} << 63) {}

  size_t offset() const { return static_cast<size_t>(offset_); }  // of the identifier
  // Where the contents end (definite), or the region they may fill
  // (indefinite: the parent's).
  size_t end() const { return static_cast<size_t>(packed_ & ((uint64_t{1} << 61) - 1)); }
  ContentsForm form() const { return static_cast<ContentsForm>(packed_ >> 61 & 3); }
  bool indefinite() const { return (packed_ >> 63) != 0; }  // ends at end-of-contents

 private:
  uint64_t offset_;
  uint64_t packed_;
};

// The open levels, in blocks: the stack grows without copying itself, so
// that it takes 16 octets a level however deep, with no transient copy.
// The first block is ordinary memory, and most inputs need no other; past
// it, blocks come 32 at a time from 2 MiB of huge pages where the system has
// them, since a deep input touches every page of its stack.
class LevelStack {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  Level& back() { return *top_; }
  Level& operator[](size_t i) { return blocks_[i >> kShift][i & kMask]; }

  [[gnu::always_inline]] void push_back(const Level& level) {
    if ((size_ & kMask) == 0) {
      if (blocks_.size() == size_ >> kShift) addBlock();
      top_ = blocks_[size_ >> kShift];
    } else {
      ++top_;
    }
    *top_ = level;
    ++size_;
  }
  void pop_back() {
    --size_;
    if ((size_ & kMask) == 0)
      top_ = size_ == 0 ? nullptr : &(*this)[size_ - 1];
    else
      --top_;
  }
  // Keeps the first `n` levels.
  void resize(size_t n) {
    size_ = n;
    top_ = n == 0 ? nullptr : &(*this)[n - 1];
  }

 private:
  static constexpr size_t kShift = 12, kMask = (size_t{1} << kShift) - 1;  // 4096 levels a block
  static constexpr size_t kBlockOctets = (kMask + 1) * sizeof(Level);
  static constexpr size_t kBlocksAtOnce = 32;  // 2 MiB

  [[gnu::noinline]] void addBlock() {
    if (spareBlocks_ == 0) {
      size_t octets = blocks_.empty() ? kBlockOctets : kBlocksAtOnce * kBlockOctets;
      memory_.push_back(allocateWritable(octets));
      spareBlocks_ = octets / kBlockOctets;
      nextBlock_ = memory_.back().get();
    }
    blocks_.push_back(reinterpret_cast<Level*>(nextBlock_));
    nextBlock_ += kBlockOctets;
    --spareBlocks_;
  }

  std::vector<Level*> blocks_;
  std::vector<WritableBuffer> memory_;  // holds the blocks
  char* nextBlock_ = nullptr;
  size_t spareBlocks_ = 0;
  size_t size_ = 0;
  Level* top_ = nullptr;
};

namespace walk_detail {

// Whether a primitive element may hold elements: a universal OCTET STRING,
// or a BIT STRING whose first octet says no bits are unused, with room for
// an element. It does when its contents read wholly as one or more complete
// elements, whatever their class and tag (the first pass finds out); its
// elements are then shown, and checked, inside it.
inline bool mayEncapsulate(const ElementHeader& h, std::span<const uint8_t> contents) {
  if (h.tag.tagClass != kClassUniversal || h.tag.constructed) return false;
  size_t first = 0;
  if (h.tag.number == universal::kBitString) {
    if (contents.empty() || contents[0] != 0) return false;
    first = 1;
  } else if (h.tag.number != universal::kOctetString) {
    return false;
  }
  return contents.size() >= first + 2;
}

// Reads the header at `pos`, within `end`. Gives false and the reason when it
// does not read or its contents do not fit.
inline bool readHeader(std::span<const uint8_t> in, size_t pos, size_t end, ElementHeader& h,
                       NoiseReason& why) {
  HeaderFault fault;
  const auto region = in.subspan(pos, end - pos);
  const auto tag = readTag(region, fault);
  if (!tag) {
    why.kind = NoiseReason::Kind::truncatedTag;
    return false;
  }
  const auto length = readLength(region.subspan(tag->octets), fault);
  if (!length) {
    why.kind = NoiseReason::Kind::truncatedLength;
    return false;
  }
  h.offset = pos;
  h.tag = tag->tag;
  h.length = *length;
  h.headerOctets = tag->octets + length->octets;
  if (!length->indefinite) {
    const uint64_t remaining = region.size() - h.headerOctets;
    if (length->length > remaining) {
      why = NoiseReason{NoiseReason::Kind::lengthBeyond, length->length, remaining};
      return false;
    }
  }
  return true;
}

// The level an element opens, its header read within `end` (its parent's
// contents' end, or the input's), as a walk pushes it: `form` is how its
// contents are shown (an indefinite length's, constructed or open-ended, as
// marked).
inline Level levelOf(const ElementHeader& h, size_t end, ContentsForm form) {
  if (h.length.indefinite) return Level(h.offset, end, form, true);
  return Level(h.offset, h.contentsOffset() + static_cast<size_t>(h.length.length), form, false);
}

// Whether the second pass goes on after the contents of the element of
// definite length that `sink` has just seen open, straight to its close: a
// sink that only needs some elements' insides has
//   bool skipsContents();
// Others see everything.
template <class Sink>
[[gnu::always_inline]] inline bool skipsContents(Sink& sink) {
  if constexpr (requires { sink.skipsContents(); }) return sink.skipsContents();
  return false;
}

// One pass over the octets. The first pass (`discover`) marks the
// encapsulating candidates that are not and the indefinite lengths that are
// open-ended, and sends its events as it goes (see discoverElements). The
// second reads the marks and sends the events.
//
// The walk begins at `from` with `stack` open there, and stops just before
// the event at `stop` (where the stack holds what a walk over all of `in`
// has open there), or at the end.
template <bool discover, class Sink, class MarksType>
void walkPass(std::span<const uint8_t> in, MarksType& marks, Sink& sink, LevelStack& stack, size_t from,
              size_t stop) {
  std::vector<size_t> encapsulations;  // indices into stack (first pass only)
  size_t pos = from;
  ElementHeader h;
  NoiseReason why;

  // Within an encapsulating candidate, octets that are no element, an
  // open-ended length or end-of-contents octets: it holds no elements after
  // all, and the walk goes on after it. (First pass only.)
  auto reject = [&] {
    if constexpr (discover) {
      const size_t at = encapsulations.back();
      encapsulations.pop_back();
      const size_t offset = stack[at].offset();
      marks.forgetAfter(offset);
      marks.mark(offset);
      pos = stack[at].end();
      stack.resize(at);
      // Its header read again, as the primitive element it is.
      ElementHeader candidate;
      NoiseReason unused;
      readHeader(in, offset, stack.empty() ? in.size() : stack.back().end(), candidate, unused);
      sink.reject(static_cast<int>(at));
      sink.primitive(candidate, in.subspan(candidate.contentsOffset(), pos - candidate.contentsOffset()),
                     static_cast<int>(at));
    }
  };

  if (in.empty()) {
    sink.noise(0, in, NoiseReason{NoiseReason::Kind::emptyInput, 0, 0}, 0);
    return;
  }
  for (;;) {
    const size_t end = stack.empty() ? in.size() : stack.back().end();
    const int depth = static_cast<int>(stack.size());
    if (pos == end) {
      if (stack.empty()) return;
      const Level top = stack.back();
      ContentsForm form = top.form();
      if constexpr (discover) {
        if (top.indefinite()) {  // no end-of-contents before the region ends
          if (!encapsulations.empty()) {
            reject();
            continue;
          }
          marks.mark(top.offset());
          form = ContentsForm::openEnded;
        }
        if (top.form() == ContentsForm::encapsulated) encapsulations.pop_back();
      }
      sink.close(form, pos, false, depth - 1);
      stack.pop_back();
      continue;
    }
    if (!stack.empty() && stack.back().indefinite() && end - pos >= 2 && in[pos] == 0 && in[pos + 1] == 0) {
      // End-of-contents (X.690 8.1.5).
      sink.close(stack.back().form(), pos, true, depth - 1);
      pos += 2;
      stack.pop_back();
      continue;
    }
    if (pos == stop) return;
    if (!readHeader(in, pos, end, h, why)) {
      if (discover && !encapsulations.empty()) {
        reject();
        continue;
      }
      sink.noise(pos, in.subspan(pos, end - pos), why, depth);
      pos = end;
      continue;
    }
    const size_t contents = h.contentsOffset();
    if (h.length.indefinite) {
      const ContentsForm form = !discover && marks.marked(h.offset) ? ContentsForm::openEnded : ContentsForm::constructed;
      sink.open(h, form, depth);
      stack.push_back(levelOf(h, end, form));
      pos = contents;
      continue;
    }
    const size_t contentsEnd = contents + static_cast<size_t>(h.length.length);
    if (h.tag.constructed) {
      sink.open(h, ContentsForm::constructed, depth);
      stack.push_back(levelOf(h, end, ContentsForm::constructed));
      pos = skipsContents(sink) ? contentsEnd : contents;
      continue;
    }
    if (h.headerOctets == 2 && in[pos] == 0 && in[pos + 1] == 0) {
      // End-of-contents octets where no indefinite length is open.
      if (discover && !encapsulations.empty()) {
        reject();
        continue;
      }
      size_t runEnd = pos + 2;
      while (end - runEnd >= 2 && in[runEnd] == 0 && in[runEnd + 1] == 0) runEnd += 2;
      if (runEnd - pos >= 4) {
        sink.noise(pos, in.subspan(pos, runEnd - pos), NoiseReason{NoiseReason::Kind::endOfContentsRun, 0, 0}, depth);
        pos = runEnd;
        continue;
      }
    }
    const auto bytes = in.subspan(contents, contentsEnd - contents);
    // The first pass marks only elements it has passed, behind every
    // header it reads later: it need not ask.
    if (mayEncapsulate(h, bytes) && (discover || !marks.marked(h.offset))) {
      sink.open(h, ContentsForm::encapsulated, depth);
      if constexpr (discover) encapsulations.push_back(stack.size());
      stack.push_back(levelOf(h, end, ContentsForm::encapsulated));
      pos = skipsContents(sink) ? contentsEnd : h.tag.number == universal::kBitString ? contents + 1 : contents;
      continue;
    }
    sink.primitive(h, bytes, depth);
    pos = contentsEnd;
  }
}

}  // namespace walk_detail

// The first pass alone, sending its events to `sink`: the marks it leaves,
// for the second pass. Its events are those of the second pass but for two
// differences. An indefinite length opens as ContentsForm::constructed, and
// closes as ContentsForm::openEnded when no end-of-contents ends it. An
// OCTET STRING or BIT STRING opened as ContentsForm::encapsulated may turn
// out to hold no elements: then
//   void reject(int depth);
// takes back every event since it opened (at `depth`), and primitive()
// follows for it.
//
// `levels` holds the open levels; a stack that a walk used before is used
// again without touching fresh memory.
template <DiscoverySink Sink>
Marks discoverElements(std::span<const uint8_t> in, Sink& sink, LevelStack& levels) {
  Marks marks(in.size());
  levels.resize(0);
  walk_detail::walkPass<true>(in, marks, sink, levels, 0, in.size());
  marks.settle();
  return marks;
}

template <DiscoverySink Sink>
Marks discoverElements(std::span<const uint8_t> in, Sink& sink) {
  LevelStack levels;
  return discoverElements(in, sink, levels);
}

inline Marks discoverElements(std::span<const uint8_t> in) {
  EmptySink none;
  return discoverElements(in, none);
}

// The second pass alone, with the marks discoverElements(in) gave: over all
// of `in`, or from `from`, the levels open there on `levels` (openAround),
// to just before the event at `stop` (see walkPass).
template <ElementSink Sink>
void walkDiscovered(std::span<const uint8_t> in, const Marks& marks, Sink& sink, LevelStack& levels,
                    size_t from, size_t stop) {
  walk_detail::walkPass<false>(in, marks, sink, levels, from, stop);
}

template <ElementSink Sink>
void walkDiscovered(std::span<const uint8_t> in, const Marks& marks, Sink& sink, LevelStack& levels) {
  levels.resize(0);
  walkDiscovered(in, marks, sink, levels, 0, in.size());
}

template <ElementSink Sink>
void walkDiscovered(std::span<const uint8_t> in, const Marks& marks, Sink& sink) {
  LevelStack levels;
  walkDiscovered(in, marks, sink, levels);
}

// Where a walk of the second pass may begin, so that it can be cut into
// pieces: just before the event at `offset`, inside the elements that
// `open` holds the offsets of (outermost first), after `index` events at
// the top level.
inline constexpr size_t kMaxSeamDepth = 7;
struct Seam {
  size_t offset = 0;
  size_t index = 0;
  size_t depth = 0;
  std::array<size_t, kMaxSeamDepth> open{};
};

// Keeps the seams of a first pass, for a sink of discoverElements that
// calls it at each of its events: a seam at an event that is past the last
// one by `pieceOctets` or more and at most kMaxSeamDepth deep (none at all
// when `pieceOctets` is 0).
class SeamKeeper {
 public:
  SeamKeeper(size_t pieceOctets, std::vector<Seam>& seams)
      : pieceOctets_(pieceOctets), nextSeam_(pieceOctets == 0 ? SIZE_MAX : pieceOctets), seams_(seams) {}

  // An event at `offset`, `depth` levels deep.
  [[gnu::always_inline]] void event(size_t offset, int depth) {
    if (depth == 0) ++topLevel_;
    if (offset >= nextSeam_) seamAt(offset, depth);
  }
  // An element opens at `offset` (after its event).
  void opened(size_t offset, int depth) {
    if (static_cast<size_t>(depth) < kMaxSeamDepth) open_[static_cast<size_t>(depth)] = offset;
  }
  // The count of seams so far: where an encapsulating candidate opens.
  size_t kept() const { return seams_.size(); }
  // The candidate opened at `depth`, when `kept` seams were kept, holds no
  // elements: its seams are taken back, and its event will come again as a
  // primitive element.
  void reject(size_t kept, int depth) {
    seams_.resize(kept);
    if (depth == 0) --topLevel_;
  }

 private:
  [[gnu::noinline]] void seamAt(size_t offset, int depth) {
    if (static_cast<size_t>(depth) > kMaxSeamDepth) return;
    Seam seam;
    seam.offset = offset;
    seam.index = topLevel_ - (depth == 0 ? 1 : 0);
    seam.depth = static_cast<size_t>(depth);
    std::copy_n(open_.begin(), seam.depth, seam.open.begin());
    seams_.push_back(seam);
    nextSeam_ = offset + pieceOctets_;
  }

  size_t pieceOctets_;                        // 0: no seams
  size_t nextSeam_;                           // no seam before it (none at all: SIZE_MAX)
  size_t topLevel_ = 0;                       // top-level events so far
  std::array<size_t, kMaxSeamDepth> open_{};  // the offsets of the open elements
  std::vector<Seam>& seams_;
};

// Opens on `levels` the elements around `seam`, as the second pass has them
// open there: their headers read again, each with the form the walk gives
// it (an indefinite length's as marked; a primitive one around an event
// encapsulates).
inline void openAround(std::span<const uint8_t> in, const Marks& marks, const Seam& seam, LevelStack& levels) {
  levels.resize(0);
  for (size_t k = 0; k < seam.depth; ++k) {
    const size_t end = levels.empty() ? in.size() : levels.back().end();
    ElementHeader h;
    NoiseReason unused;
    [[maybe_unused]] const bool read = walk_detail::readHeader(in, seam.open[k], end, h, unused);
    assert(read);
    const ContentsForm form = h.length.indefinite
                                  ? (marks.marked(h.offset) ? ContentsForm::openEnded : ContentsForm::constructed)
                                  : (h.tag.constructed ? ContentsForm::constructed : ContentsForm::encapsulated);
    levels.push_back(walk_detail::levelOf(h, end, form));
  }
}

template <ElementSink Sink>
void walkElements(std::span<const uint8_t> in, Sink& sink) {
  Marks marks = discoverElements(in);
  walkDiscovered(in, marks, sink);
}

}  // namespace tagsmith
