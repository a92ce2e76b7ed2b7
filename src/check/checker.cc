#include "check/checker.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "check/definition_rules.h"
#include "check/header_rules.h"
#include "check/primitive_rules.h"
#include "check/rule_support.h"
#include "check/set_rules.h"

namespace tagsmith {

using rules::bit;
using rules::kTypeLimit;

// The rows to call at one site, in the order of the table, in runs of rows
// that share a shortcut filter: a run is skipped where its filter gives
// false. A row without a filter is always called.
struct der_detail::Rows {
  struct Run {
    RuleFilter filter = nullptr;
    std::vector<uint16_t> rows;
  };
  std::vector<Run> runs;

  void add(uint16_t row) {
    const RuleFilter filter = derRules()[row].mayDepart;
    if (runs.empty() || runs.back().filter != filter) runs.push_back(Run{filter, {}});
    runs.back().rows.push_back(row);
  }
};

// The rows to call at each site, in the order of the table.
struct der_detail::Dispatch {
  const DerRule* table = derRules().data();
  Rows element, unended, noise, following, definition;
  std::vector<uint16_t> components;  // called by the first pass, each with its part
  std::array<Rows, kTypeLimit> byType;
  // The universal types a constructed element of which is checked as a
  // string of segments (see checkedAsSegments): bit N for type N.
  uint64_t segmentTypes = 0;
};

namespace {

using der_detail::Dispatch;

const Dispatch& dispatch() {
  static const Dispatch d = [] {
    Dispatch d;
    const std::span<const DerRule> table = derRules();
    for (uint16_t r = 0; r < table.size(); ++r) {
      const RuleSite site = table[r].site;
      if (at(site, RuleSite::element)) d.element.add(r);
      if (at(site, RuleSite::noise)) d.noise.add(r);
      if (at(site, RuleSite::following)) d.following.add(r);
      if (at(site, RuleSite::unended)) d.unended.add(r);
      if (at(site, RuleSite::definition)) d.definition.add(r);
      if (at(site, RuleSite::components)) d.components.push_back(r);
      if (at(site, RuleSite::contents))
        for (uint32_t n = 0; n < kTypeLimit; ++n)
          if (table[r].types & bit(n)) d.byType[n].add(r);
    }
    // A universal character string or time type with rules of its own (a
    // constructed BIT STRING's segments each have their initial octet, and
    // OCTET STRING has no rules).
    for (uint32_t n = 0; n < kTypeLimit; ++n)
      if (n != universal::kBitString && (rules::kStringTypes & bit(n)) && !d.byType[n].runs.empty())
        d.segmentTypes |= bit(n);
    return d;
  }();
  return d;
}

// The value of a constructed string whose contents are [from, to): the
// contents of its primitive segments, at any depth, one after another.
// False where a segment does not read, or an indefinite length in it meets
// no end-of-contents: then it has no value to check.
bool segmentsValue(std::span<const uint8_t> in, size_t from, size_t to, std::vector<uint8_t>& value) {
  struct Open {
    size_t end;
    bool indefinite;
  };
  std::vector<Open> open;
  size_t pos = from;
  ElementHeader h;
  NoiseReason why;
  for (;;) {
    const size_t end = open.empty() ? to : open.back().end;
    if (!open.empty() && open.back().indefinite && end - pos >= 2 && in[pos] == 0 && in[pos + 1] == 0) {
      pos += 2;
      open.pop_back();
      continue;
    }
    if (pos == end) {
      if (open.empty()) return true;
      if (open.back().indefinite) return false;
      open.pop_back();
      continue;
    }
    if (!walk_detail::readHeader(in, pos, end, h, why)) return false;
    if (h.length.indefinite || h.tag.constructed) {
      open.push_back(Open{h.length.indefinite ? end : h.contentsOffset() + static_cast<size_t>(h.length.length),
                          h.length.indefinite});
      pos = h.contentsOffset();
      continue;
    }
    const auto contents = in.subspan(h.contentsOffset(), static_cast<size_t>(h.length.length));
    value.insert(value.end(), contents.begin(), contents.end());
    pos = h.contentsOffset() + contents.size();
  }
}

// Whether the rules of the contents of a constructed element of this tag
// see it as a string of segments (Dispatch::segmentTypes).
[[gnu::always_inline]] inline bool checkedAsSegments(const ElementHeader& h, uint64_t segmentTypes) {
  const Tag& t = h.tag;
  return t.constructed && t.tagClass == kClassUniversal && t.number < kTypeLimit && (segmentTypes & bit(t.number)) != 0;
}

// The first pass's sink: the components of every SET, read one at a time
// as the walk goes (SetComponents), and the rows of RuleSite::components
// called when the SET closes; and the value of every constructed string
// not inside another (checkedAsSegments), checked when it closes. Of other
// elements it keeps nothing. It also keeps the seams, when asked to
// (SeamKeeper).
class ComponentsGatherer {
 public:
  static_assert(sizeof(SetComponents) + 2 * sizeof(size_t) <= 64);

  ComponentsGatherer(std::span<const uint8_t> in, DerChecker::Discovery& discovery, size_t pieceOctets)
      : in_(in), found_(discovery.components), strings_(discovery.strings), rows_(dispatch().components),
        seams_(pieceOctets, discovery.seams) {}

  void open(const ElementHeader& h, ContentsForm form, int depth) {
    seams_.event(h.offset, depth);
    seams_.opened(h.offset, depth);
    if (form == ContentsForm::encapsulated)
      candidates_.push_back(Candidate{found_.size(), sets_.size(), seams_.kept(), strings_.size(), openString_.size()});
    if (openString_.empty() && checkedAsSegments(h, segmentTypes_)) openString_.push_back(OpenString{h, static_cast<size_t>(depth)});
    if (rules::isUniversal(h, universal::kSet) && h.tag.constructed)
      sets_.push_back(OpenSet{h.offset, static_cast<size_t>(depth), SetComponents(h.contentsOffset())});
  }

  void primitive(const ElementHeader& h, std::span<const uint8_t> contents, int depth) {
    (void)contents;
    seams_.event(h.offset, depth);
    addComponent(depth, h.contentsOffset() + contents.size());
  }

  void close(ContentsForm form, size_t contentsEnd, bool endOfContents, int depth) {
    if (!sets_.empty() && sets_.back().depth == static_cast<size_t>(depth)) closeSet();
    if (!openString_.empty() && openString_.back().depth == static_cast<size_t>(depth)) {
      if (form != ContentsForm::openEnded) closeString(contentsEnd);
      openString_.pop_back();
    }
    if (form == ContentsForm::encapsulated) candidates_.pop_back();  // it held elements
    addComponent(depth, contentsEnd + (endOfContents ? 2 : 0));
  }

  void noise(size_t offset, std::span<const uint8_t> octets, const NoiseReason&, int depth) {
    seams_.event(offset, depth);
    addComponent(depth, offset + octets.size());
  }

  // The OCTET STRING or BIT STRING opened at `depth` holds no elements:
  // what was found since it opened is taken back.
  void reject(int depth) {
    const Candidate c = candidates_.back();
    candidates_.pop_back();
    found_.resize(c.found);
    sets_.resize(c.sets, OpenSet{0, 0, SetComponents(0)});
    strings_.resize(c.strings);
    openString_.resize(c.openString);
    seams_.reject(c.seams, depth);  // primitive() follows at the same offset
  }

 private:
  struct OpenSet {
    size_t offset, depth;
    SetComponents components;
  };
  struct OpenString {
    ElementHeader header;
    size_t depth;
  };
  // Where the lists stood when a candidate opened.
  struct Candidate {
    size_t found, sets, seams, strings, openString;
  };

  // The constructed string opened last closes, its contents ending at
  // `contentsEnd`: the rules of its type over its value.
  void closeString(size_t contentsEnd) {
    const ElementHeader& h = openString_.back().header;
    value_.clear();
    if (!segmentsValue(in_, h.contentsOffset(), contentsEnd, value_)) return;
    ElementView v;
    v.input = in_;
    v.offset = h.offset;
    v.header = &h;
    v.contents = value_;
    v.primitive = true;
    const std::span<const DerRule> table = derRules();
    for (const der_detail::Rows::Run& run : dispatch().byType[h.tag.number].runs) {
      if (run.filter && !run.filter(v)) continue;
      for (const uint16_t r : run.rows) {
        std::string message;
        if (table[r].check(v, message)) strings_.push_back(DerChecker::StringDeparture{h.offset, r, std::move(message)});
      }
    }
  }

  // An element or noise at `depth` ends at `end`: a component, when its
  // parent is a SET.
  void addComponent(int depth, size_t end) {
    if (!sets_.empty() && sets_.back().depth + 1 == static_cast<size_t>(depth)) sets_.back().components.add(in_, end);
  }

  void closeSet() {
    const OpenSet& set = sets_.back();
    const std::span<const DerRule> table = derRules();
    for (size_t i = 0; i < rows_.size(); ++i) {
      size_t at = 0, before = 0;
      if (table[rows_[i]].componentAt(set.components, at, before))
        found_.push_back(DerChecker::ComponentsDeparture{uint64_t{set.offset} << kComponentsRowBits | i, at, before});
    }
    sets_.pop_back();
  }

  std::span<const uint8_t> in_;
  std::vector<DerChecker::ComponentsDeparture>& found_;  // in the order the SETs close
  std::vector<DerChecker::StringDeparture>& strings_;    // in order of offset
  std::vector<OpenString> openString_;                   // the constructed string open, if any
  std::vector<uint8_t> value_;                           // its value, once it closes
  uint64_t segmentTypes_ = dispatch().segmentTypes;
  const std::vector<uint16_t>& rows_;                    // of RuleSite::components
  std::vector<OpenSet> sets_;                            // the open SETs, innermost last
  std::vector<Candidate> candidates_;                    // the open ones
  SeamKeeper seams_;
};

}  // namespace

namespace {

std::unique_ptr<FieldMatcher> matcherFor(std::span<const uint8_t> in, const Naming& naming) {
  if (!naming.on) return nullptr;
  return std::make_unique<FieldMatcher>(builtinSchema(), in, naming.root);
}

}  // namespace

DerChecker::DerChecker(std::span<const uint8_t> in, size_t pieceOctets, Naming naming, LevelStack levels)
    : in_(in), d_(dispatch()), levels_(std::move(levels)), owned_(std::make_unique<Discovery>()), discovery_(owned_.get()) {
  owned_->naming = naming;
  ComponentsGatherer gatherer(in, *owned_, pieceOctets);
  owned_->marks = discoverElements(in, gatherer, levels_);
  names_ = matcherFor(in, naming);
  std::sort(owned_->components.begin(), owned_->components.end(),
            [](const ComponentsDeparture& a, const ComponentsDeparture& b) { return a.offsetAndRow < b.offsetAndRow; });
}

void DerChecker::nameSeams() {
  Discovery& d = *owned_;
  // Found one at a time, each handed over at once.
  auto found = [&d](size_t count) {
    {
      std::lock_guard lock(d.namesLock);
      d.namedSeams = count;
    }
    d.namesFound.notify_all();
  };
  if (!d.naming.on || d.seams.empty()) return found(d.seams.size());
  d.names.resize(d.seams.size());
  // The second pass's events with the matcher alone: where it stands before
  // the event at each seam's offset.
  struct Namer {
    FieldMatcher matcher;
    Discovery& d;
    const decltype(found)& handOver;
    size_t next = 0;
    size_t opened = 0;  // the offset of the element open() saw last
    int openedDepth = 0;
    [[gnu::always_inline]] void event(size_t offset) {
      if (next < d.seams.size() && d.seams[next].offset == offset) {
        d.names[next] = matcher.snapshot();
        handOver(++next);
      }
    }
    void open(const ElementHeader& h, ContentsForm form, int depth) {
      event(h.offset);
      matcher.open(h, form);
      opened = h.offset;
      openedDepth = depth;
    }
    // Inside an element, only where a seam is, or where the matcher may
    // take something from it for what follows.
    bool skipsContents() const {
      if (next < d.seams.size()) {
        const Seam& seam = d.seams[next];
        const size_t at = static_cast<size_t>(openedDepth);
        if (seam.depth > at && seam.open[at] == opened) return false;
      }
      return matcher.closesQuietly();
    }
    void primitive(const ElementHeader& h, std::span<const uint8_t> contents, int) {
      event(h.offset);
      matcher.primitive(h, contents);
    }
    void close(ContentsForm form, size_t, bool, int) { matcher.close(form); }
    void noise(size_t offset, std::span<const uint8_t>, const NoiseReason&, int) {
      event(offset);
      matcher.noise();
    }
  } namer{FieldMatcher(builtinSchema(), in_, d.naming.root), d, found};
  LevelStack levels;
  try {
    walkDiscovered(in_, d.marks, namer, levels);
  } catch (...) {
    found(d.seams.size());  // none waits for ever
    throw;
  }
  found(d.seams.size());
}

DerChecker::DerChecker(std::span<const uint8_t> in, const Discovery& discovery)
    : in_(in), d_(dispatch()), discovery_(&discovery), names_(matcherFor(in, discovery.naming)) {}

void DerChecker::startAt(const Seam& seam) {
  const auto& c = discovery_->components;
  nextComponents_ = static_cast<size_t>(
      std::lower_bound(c.begin(), c.end(), seam.offset,
                       [](const ComponentsDeparture& d, size_t offset) { return (d.offsetAndRow >> kComponentsRowBits) < offset; }) -
      c.begin());
  const auto& strings = discovery_->strings;
  nextStrings_ = static_cast<size_t>(
      std::lower_bound(strings.begin(), strings.end(), seam.offset,
                       [](const StringDeparture& d, size_t offset) { return d.offset < offset; }) -
      strings.begin());
  topLevel_ = seam.index;
  openAround(in_, discovery_->marks, seam, levels_);
  if (names_) {
    // The seam's place among the first pass's (seam 0 is the start).
    const auto& seams = discovery_->seams;
    const auto at = std::lower_bound(seams.begin(), seams.end(), seam.offset,
                                     [](const Seam& s, size_t offset) { return s.offset < offset; });
    if (at != seams.end() && at->offset == seam.offset) {
      const size_t k = static_cast<size_t>(at - seams.begin());
      std::unique_lock lock(discovery_->namesLock);
      discovery_->namesFound.wait(lock, [&] { return discovery_->namedSeams > k; });
      lock.unlock();
      names_->restore(k < discovery_->names.size() ? discovery_->names[k] : FieldMatcher::Snapshot{});
    } else {
      names_->restore(FieldMatcher::Snapshot{});
    }
  }
}

ElementView DerChecker::elementView(const ElementHeader& h, int depth) {
  ElementView v;
  v.input = in_;
  v.offset = h.offset;
  v.depth = depth;
  v.header = &h;
  if (depth == 0) v.index = topLevel_++;
  return v;
}

namespace {

// A run's filter over `v`: the commonest two called inline, the others
// through their pointer.
[[gnu::always_inline]] inline bool filterLets(RuleFilter filter, const ElementView& v) {
  if (filter == rules::headerMayDepart) return rules::headerMayDepart(v);
  if (filter == rules::primitiveMayDepart) return rules::primitiveMayDepart(v);
  if (filter == rules::definitionMayDepart) return rules::definitionMayDepart(v);
  return !filter || filter(v);
}

}  // namespace

// Inline at each site: at nearly every element the filter lets nothing by.
[[gnu::always_inline]] inline void DerChecker::run(const der_detail::Rows& rows, const ElementView& v) {
  const DerRule* const table = d_.table;
  for (const der_detail::Rows::Run& run : rows.runs) {
    if (!filterLets(run.filter, v)) continue;
    for (const uint16_t r : run.rows)
      if (table[r].check(v, found_.messages())) found_.add(r);
  }
}

// found_ for the element of `v`: the departures of RuleSite::element
// there. Those rules read the identifier and length octets alone (rule.h):
// at an element with the same octets as the last that departed, its
// departures are those, taken without calling the rules (and without
// copying, where found_ holds them still). The general path is
// run(d_.element, v), which elements with no departure, or a longer header,
// always take.
void DerChecker::startElement(const ElementView& v) {
  const size_t size = v.header->headerOctets;
  const uint8_t* octets = in_.data() + v.offset;
  size_t same = 0;
  if (size == headerSize_)
    while (same < size && octets[same] == headerOctets_[same]) ++same;
  if (same == size && size == headerSize_) {
    if (foundCopied_ && found_.sameAsCopied(headerFound_)) {
      found_.moveTo(v.offset);
    } else {
      found_.clear(v.offset);
      found_.assignFound(headerFound_);
    }
    foundCopied_ = true;
    return;
  }
  found_.clear(v.offset);
  foundCopied_ = false;
  run(d_.element, v);
  if (found_.empty() || size > kHeaderMemoOctets) return;
  headerFound_.assignFound(found_);
  std::copy(octets, octets + size, headerOctets_.begin());
  headerSize_ = size;
  foundCopied_ = true;
}

void DerChecker::runContents(const ElementView& v) {
  const Tag& t = v.header->tag;
  if (t.tagClass == kClassUniversal && t.number < kTypeLimit) run(d_.byType[t.number], v);
}

void DerChecker::open(const ElementHeader& h, ContentsForm form, int depth) {
  if (names_) names_->open(h, form);
  const Dispatch& d = d_;
  ElementView v = elementView(h, depth);
  v.primitive = form == ContentsForm::encapsulated;
  v.openEnded = form == ContentsForm::openEnded;
  if (!h.length.indefinite) v.contents = in_.subspan(h.contentsOffset(), static_cast<size_t>(h.length.length));
  startElement(v);
  if (depth == 0 && v.index != 0) run(d.following, v);
  if (v.primitive) runContents(v);
  // The value of a constructed string, found in the first pass.
  const std::vector<StringDeparture>& strings = discovery_->strings;
  while (nextStrings_ < strings.size() && strings[nextStrings_].offset < h.offset) ++nextStrings_;
  for (; nextStrings_ < strings.size() && strings[nextStrings_].offset == h.offset; ++nextStrings_) {
    found_.messages() += strings[nextStrings_].message;
    found_.add(strings[nextStrings_].rule);
  }
  if (v.openEnded) run(d.unended, v);
  // The order of its components, found in the first pass.
  const std::vector<ComponentsDeparture>& components = discovery_->components;
  while (nextComponents_ < components.size() && (components[nextComponents_].offsetAndRow >> kComponentsRowBits) < h.offset)
    ++nextComponents_;
  for (; nextComponents_ < components.size() && (components[nextComponents_].offsetAndRow >> kComponentsRowBits) == h.offset;
       ++nextComponents_) {
    const ComponentsDeparture& c = components[nextComponents_];
    const uint16_t r = d.components[c.offsetAndRow & ((1u << kComponentsRowBits) - 1)];
    derRules()[r].componentsMessage(found_.messages(), c.at, c.before);
    found_.add(r);
  }
}

void DerChecker::primitive(const ElementHeader& h, std::span<const uint8_t> contents, int depth) {
  if (names_) names_->primitive(h, contents);
  const Dispatch& d = d_;
  ElementView v = elementView(h, depth);
  v.primitive = true;
  v.contents = contents;
  startElement(v);
  if (depth == 0 && v.index != 0) run(d.following, v);
  runContents(v);
  if (names_ && names_->named() && names_->node() != kNone) {
    v.schema = &names_->schema();
    v.schemaNode = names_->node();
    v.component = names_->component();
    run(d.definition, v);
  }
}

void DerChecker::noise(size_t offset, std::span<const uint8_t> octets, const NoiseReason& why, int depth) {
  if (names_) names_->noise();
  const Dispatch& d = d_;
  found_.clear(offset);
  foundCopied_ = false;
  ElementView v;
  v.input = in_;
  v.offset = offset;
  v.depth = depth;
  if (depth == 0) v.index = topLevel_++;
  v.contents = octets;
  v.noise = &why;
  if (why.kind == NoiseReason::Kind::endOfContentsRun) {
    // The walk gives a run of end-of-contents octets as one piece: the
    // departure of each, said once.
    static const uint16_t eoc = static_cast<uint16_t>(derRuleNamed("eoc-unexpected") - derRules().data());
    rules::appendDecimal(found_.messages().append("end-of-contents where no indefinite length is open, "),
                  octets.size() / 2)
        .append(" times");
    found_.add(eoc);
  }
  run(d.noise, v);
  if (depth == 0 && v.index != 0) run(d.following, v);
}

void checkOctets(std::span<const uint8_t> in, Naming naming,
                 const std::function<void(const DeparturesHere&, std::string_view path)>& found) {
  DerChecker checker(in, 0, naming);
  struct Report {
    const DerChecker& checker;
    const std::function<void(const DeparturesHere&, std::string_view)>& found;
    std::string path;
    void at() {
      if (checker.found().empty()) return;
      path.clear();
      if (checker.names()) checker.names()->appendPath(path);
      found(checker.found(), path);
    }
    void open(const ElementHeader&, ContentsForm, int) { at(); }
    void primitive(const ElementHeader&, std::span<const uint8_t>, int) { at(); }
    void close(ContentsForm, size_t, bool, int) {}
    void noise(size_t, std::span<const uint8_t>, const NoiseReason&, int) { at(); }
  } report{checker, found, {}};
  walkChecked(in, checker, report);
}

void checkOctets(std::span<const uint8_t> in, const std::function<void(const DeparturesHere&)>& found) {
  DerChecker checker(in, 0, Naming::off());
  struct Report {
    const DerChecker& checker;
    const std::function<void(const DeparturesHere&)>& found;
    void at() {
      if (!checker.found().empty()) found(checker.found());
    }
    void open(const ElementHeader&, ContentsForm, int) { at(); }
    void primitive(const ElementHeader&, std::span<const uint8_t>, int) { at(); }
    void close(ContentsForm, size_t, bool, int) {}
    void noise(size_t, std::span<const uint8_t>, const NoiseReason&, int) { at(); }
  } report{checker, found};
  walkChecked(in, checker, report);
}

std::vector<Departure> checkOctets(std::span<const uint8_t> in, Naming naming) {
  std::vector<Departure> all;
  checkOctets(in, naming, [&all](const DeparturesHere& here, std::string_view) {
    for (size_t i = 0; i < here.size(); ++i)
      all.push_back(Departure{here.offset(), here.rule(i), std::string(here.message(i))});
  });
  return all;
}

std::vector<Departure> checkOctets(std::span<const uint8_t> in) {
  std::vector<Departure> all;
  checkOctets(in, [&all](const DeparturesHere& here) {
    for (size_t i = 0; i < here.size(); ++i)
      all.push_back(Departure{here.offset(), here.rule(i), std::string(here.message(i))});
  });
  return all;
}

void appendDepartureNote(std::string& out, const DeparturesHere& departures) {
  using namespace std::string_view_literals;
  out += "not DER: "sv;
  for (size_t i = 0; i < departures.size(); ++i) {
    if (i) out += "; "sv;
    const DerRule& r = derRules()[departures.rule(i)];
    out.append(r.clause).append(", "sv).append(departures.message(i));
  }
}

}  // namespace tagsmith
