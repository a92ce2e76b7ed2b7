// The rules of DER in one table: each rule with its stable name, the clause
// it comes from (X.690, or X.680 for character sets), whether BER allows the
// form it forbids, what it asks, and its check. The checks run on the events
// of the element walk (walk.h), never on a parse of their own. A DerChecker
// calls them from the walk's second pass, at each element just before the
// printer writes its line: nothing is kept per departure. Only the order of a
// SET's components is known at its close, not at its opening line: the
// first pass finds those departures and keeps a few octets for each.
//
// A departure is found at one place: the first identifier octet of the
// element that departs, or the first octet of octets that are no element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ber/walk.h"
#include "schema/matcher.h"

namespace tagsmith {

namespace der_detail {
struct Dispatch;  // the rows to call at each site
}

// Where a rule's check is called.
enum class RuleSite : uint8_t {
  element,     // every element, when it opens (identifier, length, place)
  contents,    // every primitive element of a universal type in `types`,
               // and every OCTET STRING or BIT STRING that holds elements
  components,  // every SET (universal, constructed) of two or more
               // components, when it closes: the components' encodings
  noise,       // octets that are no element
  unended,     // every element of indefinite length that no end-of-contents
               // ends, once the region it may fill has been read
  following,   // every element and every run of noise at the top level
               // after the first
  definition,  // every primitive element the definitions name
               // (schema/matcher.h), as ElementView::schema says
};

// One element (or one run of noise) where the walk found it: what a check
// sees, and what a rule's inverse starts from.
struct ElementView {
  std::span<const uint8_t> input;  // all the octets walked; offsets count from here
  size_t offset = 0;               // of the first identifier octet, or of the noise
  int depth = 0;                   // 0 at the top level
  // Among its parent's elements and noise (or the top level's), from 0. A
  // DerChecker gives it only where a rule asks for it, at the top level
  // (RuleSite::following); elsewhere it is 0.
  size_t index = 0;
  const ElementHeader* header = nullptr;  // null for noise
  // A primitive element, or an OCTET STRING or BIT STRING that holds
  // elements: its contents. Noise: its octets. A constructed element of
  // definite length: its contents octets. Else empty.
  std::span<const uint8_t> contents;
  bool primitive = false;  // the element's contents are a value, not elements
  bool openEnded = false;  // an indefinite length that meets no end-of-contents
  const NoiseReason* noise = nullptr;  // why the octets are no element (noise only)
  // RuleSite::components: each component's whole encoding (identifier,
  // length, contents, and end-of-contents where its length is indefinite),
  // in order.
  std::span<const std::span<const uint8_t>> components;
  // What the definitions name the element as (RuleSite::definition): its
  // type's node and the component it fills (null for a list member or the
  // top level). Null `schema` where nothing names it.
  const Schema* schema = nullptr;
  uint32_t schemaNode = kNone;
  const SchemaField* component = nullptr;

  // The identifier octets, as they stand in the input (elements only).
  std::span<const uint8_t> identifierOctets() const {
    return input.subspan(offset, header->headerOctets - header->length.octets);
  }
  // The length octets, as they stand in the input (elements only).
  std::span<const uint8_t> lengthOctets() const {
    return input.subspan(offset + header->headerOctets - header->length.octets, header->length.octets);
  }
};

// A check: true when the element departs from the rule, with what it
// appends to `message` saying how ("a length of 1 in 2 octets"); false,
// appending nothing, when it does not. Called only at the rule's site.
using RuleCheck = bool (*)(const ElementView& element, std::string& message);

// What the rules of RuleSite::components read of a SET's components,
// gathered one component at a time: a SET of any number of components
// takes these few octets while it is open.
class SetComponents {
 public:
  // The components begin at `contentsOffset`.
  explicit SetComponents(size_t contentsOffset) : next_(contentsOffset) {}

  // The next component ends at `end` (its first octet is where the one
  // before ended, or the contents begin).
  void add(std::span<const uint8_t> input, size_t end);

  bool several() const { return count_ >= 2; }   // two or more components
  bool tagsRead() const { return tagsRead_; }     // every component's tag reads
  bool oneTag() const { return oneTag_; }         // all of one class and number
  bool unsorted() const { return unsorted_; }     // one sorts before the one ahead of it (X.690 11.6)
  // The two components the rules name, by offset (0 for none): while all
  // are of one tag, the first that sorts before the one ahead of it; once
  // two tags differ, the first whose tag comes before that of the one ahead
  // of it (X.680 8.6).
  size_t pairAt() const { return pairAt_; }
  size_t pairBefore() const { return pairBefore_; }

 private:
  size_t previous_ = 0, next_;  // the last component so far: its offset and end
  size_t pairAt_ = 0, pairBefore_ = 0;
  uint32_t firstNumber_ = 0;  // the first component's tag number
  Class firstClass_ = kClassUniversal;  // and class
  uint8_t count_ = 0;  // up to 2
  bool tagsRead_ = true, oneTag_ = true, unsorted_ = false;
};

// RuleSite::components: the rule's check is made of these two. The first
// gives, from what was read of a SET's components, whether the SET departs,
// with the two components it names (`at` comes just after `before`); the
// second says how, naming the two by offset.
using ComponentsCheck = bool (*)(const SetComponents& set, size_t& at, size_t& before);
using ComponentsMessage = void (*)(std::string& message, size_t at, size_t before);

// A rule's inverse: writes to `encoding` the element's whole encoding
// (identifier, length and contents octets) with this rule broken and nothing
// else changed, so that the check finds the departure at this element; false
// when the rule cannot be broken at this element. Its parent's lengths are
// the caller's to write again.
using RuleBreak = bool (*)(const ElementView& element, std::vector<uint8_t>& encoding);

struct DerRule {
  std::string_view name;    // short and stable: "length-minimal"
  std::string_view clause;  // "X.690 10.1"
  bool berAllows = false;   // the form is BER, which only DER forbids
  std::string_view asks;    // what the rule asks, one line
  RuleSite site = RuleSite::element;
  uint64_t types = 0;       // RuleSite::contents: bit N for universal type N
  RuleCheck check = nullptr;
  RuleBreak breakAt = nullptr;  // the inverse
  std::string_view breaks;      // what the inverse does, one line
  // The inverse makes the element claim octets that follow it, or leave some
  // of its own: what follows it, to the end of the enclosing element, reads
  // otherwise too.
  bool breakReachesOn = false;
  // RuleSite::components: what `check` is made of (see ComponentsCheck), so
  // that the first pass reads a SET's components one at a time and keeps a
  // departure as two offsets, said when the SET's line is written.
  ComponentsCheck componentAt = nullptr;
  ComponentsMessage componentsMessage = nullptr;
};

// False when no rule of RuleSite::element can find a departure at this
// element (the fast path before those checks, for the header of nearly every
// DER element).
bool mayDepart(const ElementView& element);

// False when no rule of RuleSite::contents can find a departure in this
// primitive universal element's contents (the fast path before those checks,
// for the commonest types).
bool contentsMayDepart(const ElementView& element);

// The table, in the order findings at one offset are reported.
std::span<const DerRule> derRules();

// The row named `name`, or null.
const DerRule* derRuleNamed(std::string_view name);

// Breaks `rule` at `element` where the rule's site holds it (an element of
// the row's types, a SET of two or more components, ...): its inverse's
// encoding, or false where the rule cannot be broken there.
bool breakRuleAt(const DerRule& rule, const ElementView& element, std::vector<uint8_t>& encoding);

// One departure from DER.
struct Departure {
  size_t offset = 0;  // of the element's first identifier octet, or the noise's first octet
  uint16_t rule = 0;  // index into derRules()
  std::string message;
};

// The departures found at one element or run of noise, in the order they
// are reported: by site (RuleSite::element or noise, following, contents,
// unended, components), and within a site in the order of the table. Its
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
  // pass: the SET's offset times 8 plus the row (its index among the rows
  // of RuleSite::components, in the order of the table), and the offsets
  // of the two components it names.
  struct ComponentsDeparture {
    uint64_t offsetAndRow;
    uint64_t at, before;
  };
  // What the first pass finds, for every second pass that follows it.
  struct Discovery {
    Marks marks;
    std::vector<ComponentsDeparture> components;  // in order of offset
    std::vector<Seam> seams;                      // in order of offset
    Naming naming;                                // how elements are named
    std::vector<FieldMatcher::Snapshot> names;    // the field matcher at each seam (naming on)
  };

  // Runs the first pass; seams are kept when `pieceOctets` is not 0. The
  // elements are named as `naming` says (names()).
  explicit DerChecker(std::span<const uint8_t> in, size_t pieceOctets = 0, Naming naming = {});
  // A checker for pieces of the second pass over `in`, sharing the first
  // pass of another (`discovery`, which must outlive it); startAt() before
  // each piece.
  DerChecker(std::span<const uint8_t> in, const Discovery& discovery);
  DerChecker(const DerChecker&) = delete;
  DerChecker& operator=(const DerChecker&) = delete;

  const Discovery& discovery() const { return *discovery_; }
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
  void run(std::span<const uint16_t> rows, const ElementView& v);
  void runContents(const ElementView& v);
  ElementView elementView(const ElementHeader& h, int depth);

  std::span<const uint8_t> in_;
  const der_detail::Dispatch& d_;
  LevelStack levels_;
  std::unique_ptr<Discovery> owned_;  // the first pass's, when this checker ran it
  const Discovery* discovery_;
  size_t nextComponents_ = 0;
  size_t topLevel_ = 0;  // the elements and noise at the top level so far
  DeparturesHere found_;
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
