#include "check/checker.h"

#include <algorithm>
#include <array>
#include <iterator>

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
  Rows element, unended, noise, following;
  std::vector<uint16_t> components;  // called by the first pass, each with its part
  std::array<Rows, kTypeLimit> byType;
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
      if (at(site, RuleSite::components)) d.components.push_back(r);
      if (at(site, RuleSite::contents))
        for (uint32_t n = 0; n < kTypeLimit; ++n)
          if (table[r].types & bit(n)) d.byType[n].add(r);
    }
    return d;
  }();
  return d;
}

// The first pass's sink: the components of every SET, read one at a time
// as the walk goes (SetComponents), and the rows of RuleSite::components
// called when the SET closes. Of other elements it keeps nothing. It also
// keeps the seams, when asked to (SeamKeeper).
class ComponentsGatherer {
 public:
  static_assert(sizeof(SetComponents) + 2 * sizeof(size_t) <= 64);

  ComponentsGatherer(std::span<const uint8_t> in, std::vector<DerChecker::ComponentsDeparture>& found,
                     size_t pieceOctets, std::vector<Seam>& seams)
      : in_(in), found_(found), rows_(dispatch().components), seams_(pieceOctets, seams) {}

  void open(const ElementHeader& h, ContentsForm form, int depth) {
    seams_.event(h.offset, depth);
    seams_.opened(h.offset, depth);
    if (form == ContentsForm::encapsulated)
      candidates_.push_back(Candidate{found_.size(), sets_.size(), seams_.kept()});
    if (rules::isUniversal(h, universal::kSet) && h.tag.constructed)
      sets_.push_back(OpenSet{h.offset, static_cast<size_t>(depth), SetComponents(h.contentsOffset())});
  }

  void primitive(const ElementHeader& h, std::span<const uint8_t> contents, int depth) {
    seams_.event(h.offset, depth);
    addComponent(depth, h.contentsOffset() + contents.size());
  }

  void close(ContentsForm form, size_t contentsEnd, bool endOfContents, int depth) {
    if (!sets_.empty() && sets_.back().depth == static_cast<size_t>(depth)) closeSet();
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
    seams_.reject(c.seams, depth);  // primitive() follows at the same offset
  }

 private:
  struct OpenSet {
    size_t offset, depth;
    SetComponents components;
  };
  // Where the lists stood when a candidate opened.
  struct Candidate {
    size_t found, sets, seams;
  };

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
  const std::vector<uint16_t>& rows_;                    // of RuleSite::components
  std::vector<OpenSet> sets_;                            // the open SETs, innermost last
  std::vector<Candidate> candidates_;                    // the open ones
  SeamKeeper seams_;
};

}  // namespace

DerChecker::DerChecker(std::span<const uint8_t> in, size_t pieceOctets)
    : in_(in), d_(dispatch()), owned_(std::make_unique<Discovery>()), discovery_(owned_.get()) {
  ComponentsGatherer gatherer(in, owned_->components, pieceOctets, owned_->seams);
  owned_->marks = discoverElements(in, gatherer, levels_);
  std::sort(owned_->components.begin(), owned_->components.end(),
            [](const ComponentsDeparture& a, const ComponentsDeparture& b) { return a.offsetAndRow < b.offsetAndRow; });
}

DerChecker::DerChecker(std::span<const uint8_t> in, const Discovery& discovery)
    : in_(in), d_(dispatch()), discovery_(&discovery) {}

void DerChecker::startAt(const Seam& seam) {
  const auto& c = discovery_->components;
  nextComponents_ = static_cast<size_t>(
      std::lower_bound(c.begin(), c.end(), seam.offset,
                       [](const ComponentsDeparture& d, size_t offset) { return (d.offsetAndRow >> kComponentsRowBits) < offset; }) -
      c.begin());
  topLevel_ = seam.index;
  openAround(in_, discovery_->marks, seam, levels_);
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

void DerChecker::run(const der_detail::Rows& rows, const ElementView& v) {
  const std::span<const DerRule> table = derRules();
  for (const der_detail::Rows::Run& run : rows.runs) {
    if (run.filter && !run.filter(v)) continue;
    for (const uint16_t r : run.rows)
      if (table[r].check(v, found_.messages())) found_.add(r);
  }
}

void DerChecker::runContents(const ElementView& v) {
  const Tag& t = v.header->tag;
  if (t.tagClass == kClassUniversal && t.number < kTypeLimit) run(d_.byType[t.number], v);
}

void DerChecker::open(const ElementHeader& h, ContentsForm form, int depth) {
  const Dispatch& d = d_;
  found_.clear(h.offset);
  ElementView v = elementView(h, depth);
  v.primitive = form == ContentsForm::encapsulated;
  v.openEnded = form == ContentsForm::openEnded;
  if (!h.length.indefinite) v.contents = in_.subspan(h.contentsOffset(), static_cast<size_t>(h.length.length));
  run(d.element, v);
  if (depth == 0 && v.index != 0) run(d.following, v);
  if (v.primitive) runContents(v);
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
  const Dispatch& d = d_;
  found_.clear(h.offset);
  ElementView v = elementView(h, depth);
  v.primitive = true;
  v.contents = contents;
  run(d.element, v);
  if (depth == 0 && v.index != 0) run(d.following, v);
  runContents(v);
}

void DerChecker::noise(size_t offset, std::span<const uint8_t> octets, const NoiseReason& why, int depth) {
  const Dispatch& d = d_;
  found_.clear(offset);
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

void checkOctets(std::span<const uint8_t> in, const std::function<void(const DeparturesHere&)>& found) {
  DerChecker checker(in);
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
