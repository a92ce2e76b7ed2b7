// The checker of DER: the table's rules (der_rules.h) called over the
// events of the element walk (walk.h), at each element just before the
// printer writes its line: nothing is kept per departure. Only the order of
// a SET's components is known at its close, not at its opening line: the
// first pass finds those departures and keeps a few octets for each.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ber/walk.h"
#include "check/der_rules.h"
#include "schema/matcher.h"

namespace tagsmith {

namespace der_detail {
struct Rows;      // the rows to call at one site, with their filters
struct Dispatch;  // the rows to call at each site
}

// One departure from DER.
struct Departure {
  size_t offset = 0;  // of the element's first identifier octet, or the noise's first octet
  uint16_t rule = 0;  // index into derRules()
  std::string message;
};

// The departures found at one element or run of noise, in the order they
// are reported: by site (RuleSite::element or noise, following, contents,
// unended, components, definition), and within a site in the order of the table. Its
// buffers are reused from one element to the next.
class DeparturesHere {
 public:
  DeparturesHere() = default;
  DeparturesHere(const DeparturesHere&) = delete;  // asked for by reference, never copied
  DeparturesHere& operator=(const DeparturesHere&) = delete;

  size_t offset() const { return offset_; }
  bool empty() const { return rules_.empty(); }
  size_t size() const { return rules_.size(); }
  uint16_t rule(size_t i) const { return rules_[i]; }
  std::string_view message(size_t i) const {
    return std::string_view(messages_).substr(i ? ends_[i - 1] : 0, ends_[i] - (i ? ends_[i - 1] : 0));
  }

  void clear(size_t offset) {
    offset_ = offset;
    rules_.clear();
    ends_.clear();
    messages_.clear();
  }
  // After its message is appended to messages().
  void add(uint16_t rule) {
    rules_.push_back(rule);
    ends_.push_back(messages_.size());
  }
  std::string& messages() { return messages_; }
  // The same departures, at another offset.
  void moveTo(size_t offset) { offset_ = offset; }
  // Whether it holds what `other` does, given that it began as a copy of
  // it and has only been added to since.
  bool sameAsCopied(const DeparturesHere& other) const {
    return rules_.size() == other.rules_.size() && messages_.size() == other.messages_.size();
  }
  // The departures (and messages) of `other`, at this one's offset.
  // (Element by element: mostly one of a few octets, where the calls of
  // assign() cost more than the copy.)
  void assignFound(const DeparturesHere& other) {
    const size_t n = other.rules_.size();
    rules_.resize(n);
    ends_.resize(n);
    for (size_t i = 0; i < n; ++i) {
      rules_[i] = other.rules_[i];
      ends_[i] = other.ends_[i];
    }
    messages_.assign(other.messages_);
  }

 private:
  size_t offset_ = 0;
  std::vector<uint16_t> rules_;
  std::vector<size_t> ends_;  // of each message in messages_
  std::string messages_;
};

// The checks of DER over the walk. Made over the input, it runs the first
// pass (discoverElements): the marks for the second, and the departures
// from the order of SET components, kept in order of offset (24 octets
// each, at most one a SET). That pass keeps 64 octets for each open SET,
// whatever the number of its components, and a seam (80 octets) for about
// every pieceOctets of input when asked to;
// its level stack is kept for the second pass (levels()). Then
// the checker is the sink of the second pass (walkDiscovered, or
// walkChecked below, which calls it before another sink at every event):
// open(), primitive() and noise() find every departure at the event's
// offset, which found() gives until the next of them.
//
// The second pass may also be cut into pieces, each walked by a checker
// that shares the first pass (the second constructor) from one of its
// seams: events about `pieceOctets` apart, at most kMaxSeamDepth deep.
class DerChecker {
 public:
  // A departure from the order of a SET's components, found in the first
  // pass: the SET's offset shifted left by kComponentsRowBits, plus the row
  // (its index among the rows of RuleSite::components, in the order of the
  // table), and the offsets of the two components it names.
  struct ComponentsDeparture {
    uint64_t offsetAndRow;
    uint64_t at, before;
  };
  // What the first pass finds, for every second pass that follows it.
  // A departure of a constructed string's value (the concatenation of its
  // segments), found in the first pass once the string closes: said at the
  // string's opening line, where a primitive string's would be.
  struct StringDeparture {
    size_t offset;
    uint16_t rule;
    std::string message;
  };
  struct Discovery {
    Marks marks;
    std::vector<ComponentsDeparture> components;  // in order of offset
    std::vector<StringDeparture> strings;         // in order of offset
    std::vector<Seam> seams;                      // in order of offset
    Naming naming;                                // how elements are named
    // The field matcher at each seam (naming on), as nameSeams() finds it,
    // perhaps on another thread while the pieces are walked: startAt()
    // waits for its seam's. namedSeams counts those found, under namesLock.
    std::vector<FieldMatcher::Snapshot> names;
    size_t namedSeams = 0;
    mutable std::mutex namesLock;
    mutable std::condition_variable namesFound;
  };

  // Runs the first pass; seams are kept when `pieceOctets` is not 0. The
  // elements are named as `naming` says (names()). The first pass names
  // nothing: where the names stand at each seam is found by nameSeams(),
  // which a walk from the seams needs (startAt() waits for it).
  // `levels` is a stack another walk used, taken to be used again without
  // touching fresh memory (levels() gives it back).
  explicit DerChecker(std::span<const uint8_t> in, size_t pieceOctets = 0, Naming naming = {},
                      LevelStack levels = {});
  // A checker for pieces of the second pass over `in`, sharing the first
  // pass of another (`discovery`, which must outlive it); startAt() before
  // each piece.
  DerChecker(std::span<const uint8_t> in, const Discovery& discovery);
  DerChecker(const DerChecker&) = delete;
  DerChecker& operator=(const DerChecker&) = delete;

  const Discovery& discovery() const { return *discovery_; }

  // Of the checker that ran the first pass: walks the elements once more
  // with the field matcher alone and keeps where it stands at each seam
  // (Discovery::names), each as soon as it is found, so that another
  // thread may call it while pieces are walked. Nothing with naming off.
  void nameSeams();
  const Marks& marks() const { return discovery_->marks; }
  LevelStack& levels() { return levels_; }  // the first pass's, for the second

  // The second pass goes on from `seam`: the levels open there are opened
  // on levels().
  void startAt(const Seam& seam);

  void open(const ElementHeader& h, ContentsForm form, int depth);
  void primitive(const ElementHeader& h, std::span<const uint8_t> contents, int depth);
  void close(ContentsForm form, size_t, bool, int) {
    if (names_) names_->close(form);
  }
  void noise(size_t offset, std::span<const uint8_t> octets, const NoiseReason& why, int depth);

  const DeparturesHere& found() const { return found_; }
  // The names of the element of the last event (null with naming off).
  const FieldMatcher* names() const { return names_.get(); }

 private:
  void run(const der_detail::Rows& rows, const ElementView& v);
  void startElement(const ElementView& v);
  void runContents(const ElementView& v);
  ElementView elementView(const ElementHeader& h, int depth);

  std::span<const uint8_t> in_;
  const der_detail::Dispatch& d_;
  LevelStack levels_;
  std::unique_ptr<Discovery> owned_;  // the first pass's, when this checker ran it
  const Discovery* discovery_;
  size_t nextComponents_ = 0;
  size_t nextStrings_ = 0;
  size_t topLevel_ = 0;  // the elements and noise at the top level so far
  DeparturesHere found_;
  // The departures of RuleSite::element at the last element where there
  // were any, and its identifier and length octets (none kept past
  // kHeaderMemoOctets): a nesting of the same header a million deep checks
  // it once.
  static constexpr size_t kHeaderMemoOctets = 16;
  DeparturesHere headerFound_;
  std::array<uint8_t, kHeaderMemoOctets> headerOctets_{};
  size_t headerSize_ = 0;  // 0: none kept
  bool foundCopied_ = false;  // found_ began as a copy of headerFound_ at its offset
  std::unique_ptr<FieldMatcher> names_;
};

// The second pass with `checker` called before `sink` at every event, so
// that the sink has checker.found() for the event's offset: over all of
// `in`, or from one of the checker's seams (once checker.startAt(it) is
// called) to just before the event at another (or to the end).
template <class Sink>
void walkChecked(std::span<const uint8_t> in, DerChecker& checker, Sink& sink, size_t from, size_t stop) {
  struct Both {
    DerChecker& checker;
    Sink& sink;
    [[gnu::always_inline]] void open(const ElementHeader& h, ContentsForm form, int depth) {
      checker.open(h, form, depth);
      sink.open(h, form, depth);
    }
    [[gnu::always_inline]] void primitive(const ElementHeader& h, std::span<const uint8_t> contents, int depth) {
      checker.primitive(h, contents, depth);
      sink.primitive(h, contents, depth);
    }
    [[gnu::always_inline]] void close(ContentsForm form, size_t contentsEnd, bool endOfContents, int depth) {
      checker.close(form, contentsEnd, endOfContents, depth);
      sink.close(form, contentsEnd, endOfContents, depth);
    }
    [[gnu::always_inline]] void noise(size_t offset, std::span<const uint8_t> octets, const NoiseReason& why, int depth) {
      checker.noise(offset, octets, why, depth);
      sink.noise(offset, octets, why, depth);
    }
  } both{checker, sink};
  walkDiscovered(in, checker.marks(), both, checker.levels(), from, stop);
}

template <class Sink>
void walkChecked(std::span<const uint8_t> in, DerChecker& checker, Sink& sink) {
  checker.levels().resize(0);
  walkChecked(in, checker, sink, 0, in.size());
}

// Every departure from DER in `in`, in order of offset (those at one offset
// in the order DeparturesHere gives them), to `found` one element at a time.
void checkOctets(std::span<const uint8_t> in, const std::function<void(const DeparturesHere&)>& found);
// The same with the element's path where `naming` names it (else empty).
void checkOctets(std::span<const uint8_t> in, Naming naming,
                 const std::function<void(const DeparturesHere&, std::string_view path)>& found);

// The same, all of them.
std::vector<Departure> checkOctets(std::span<const uint8_t> in);
// All of them, the rules that need a definition too where `naming` names
// the elements.
std::vector<Departure> checkOctets(std::span<const uint8_t> in, Naming naming);

// The note the text gives an element for its departures, after "# ":
// "not DER: X.690 10.1, a length of 1 in 2 octets; X.690 8.3.2, ...".
void appendDepartureNote(std::string& out, const DeparturesHere& departures);

}  // namespace tagsmith
