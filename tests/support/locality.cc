#include "support/locality.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "compile/source_map.h"
#include "decompile/printer.h"

namespace tagsmith {

namespace {

// The lines of a text, without their line feeds and without the notes of
// departures from DER (an element around a break keeps its departures, but a
// note may name its length).
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (const size_t note = line.find("not DER: "); note != std::string_view::npos) {
      line = line.substr(0, note);  // and what leads it: "  # " or "; "
      while (!line.empty() && (line.back() == ' ' || line.back() == '#' || line.back() == ';')) line.remove_suffix(1);
    }
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// The line that holds byte `offset` of `text`, from 0.
size_t lineAt(std::string_view text, size_t offset) {
  return static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// The element of `elements` at `path`, or -1.
int64_t elementAtPath(const ElementTable& elements, std::span<const uint32_t> path) {
  int64_t at = -1;
  size_t k = 0;
  for (const uint32_t index : path) {
    while (k < elements.size() && !(elements.parent(k) == at && elements.childIndex(k) == index)) ++k;
    if (k == elements.size()) return -1;
    at = static_cast<int64_t>(k++);
  }
  return at;
}

}  // namespace

std::string checkBreakLocality(const MutationInput& input, const Edit& edit, const Variant& variant,
                               bool reachesOn) {
  // Without names: a break ends the names of what follows it in its
  // element, which is no change to those elements' text.
  const std::string before = decompileOctets(input.octets, FastPaths::on, Naming::off());
  const std::string after = decompileOctets(variant.octets, FastPaths::on, Naming::off());
  const Result<std::vector<SourceGroup>> groups = mapSourceGroups(before);
  if (!groups.ok()) return "the input's text does not compile";
  const std::vector<std::string_view> a = linesOf(before);
  const std::vector<std::string_view> b = linesOf(after);
  // The lines [first, last] of the input's element `index`; all lines for -1.
  // An open-ended length has no group of its own (its contents follow it as
  // siblings): the lines of the nearest element around it that has one.
  auto linesOfElement = [&](int64_t index, size_t& first, size_t& last) {
    first = 0;
    last = a.empty() ? 0 : a.size() - 1;
    for (; index >= 0; index = input.elements.parent(static_cast<size_t>(index))) {
      const size_t offset = input.elements.offset(static_cast<size_t>(index));
      for (const SourceGroup& g : groups.value) {
        if (static_cast<size_t>(g.headerStart) != offset) continue;
        first = lineAt(before, static_cast<size_t>(g.sourceStart));
        last = lineAt(before, static_cast<size_t>(g.sourceEnd - 1));
        return true;
      }
    }
    return true;
  };
  // The opening lines of the elements around the edit whose length the
  // input wrote in more octets than it needs, where the new length no longer
  // fits them (applyEdit then writes it in the fewest).
  std::vector<size_t> reforms;
  for (int64_t k = edit.container; k >= 0; k = input.elements.parent(static_cast<size_t>(k))) {
    size_t f = 0, l = 0;
    if (input.elements[static_cast<size_t>(k)].length.longForm > 0 && linesOfElement(k, f, l)) reforms.push_back(f);
  }
  // The variant is the input with lines [first, last] replaced.
  auto replacedWithin = [&](size_t first, size_t last) {
    const size_t kept = first + (a.size() - 1 - last);
    if (kept > b.size()) return false;
    for (size_t k = 0; k < first; ++k)
      if (a[k] != b[k] && std::find(reforms.begin(), reforms.end(), k) == reforms.end()) return false;
    for (size_t k = last + 1; k < a.size(); ++k)
      if (a[k] != b[b.size() - (a.size() - k)]) return false;
    return true;
  };

  // The elements the edit replaced, or its container.
  size_t first = SIZE_MAX, last = 0;
  for (size_t k = 0; k < input.elements.size(); ++k) {
    const LocatedElement e = input.elements[k];
    if (e.offset < edit.from || e.offset >= edit.to || e.parent != edit.container) continue;
    size_t f = 0, l = 0;
    if (!linesOfElement(static_cast<int64_t>(k), f, l)) return "no lines for the element at " + std::to_string(e.offset);
    first = std::min(first, f);
    last = std::max(last, l);
  }
  if (first == SIZE_MAX && !linesOfElement(edit.container, first, last)) return "no lines for the container";
  // A break that makes the element claim octets after it, or leave some of
  // its own, reaches on to the end of its container; past it, when the
  // container's indefinite length then misses its end-of-contents.
  if (reachesOn) {
    int64_t k = edit.container;
    while (k >= 0 && input.elements[static_cast<size_t>(k)].length.indefinite) k = input.elements.parent(static_cast<size_t>(k));
    size_t f = 0, l = 0;
    linesOfElement(k, f, l);
    last = std::max(last, l);
  }
  // An element around the edit that holds no elements any more, or whose
  // contents are no longer elements, is shown otherwise as a whole.
  const ElementTable changed = locateElements(variant.octets);
  for (int64_t k = edit.container; k >= 0; k = input.elements.parent(static_cast<size_t>(k))) {
    const size_t was = static_cast<size_t>(k);
    const int64_t now = elementAtPath(changed, elementPath(input.elements, was));
    if (now >= 0 && changed.kind(static_cast<size_t>(now)) == input.elements.kind(was) &&
        (changed.childCount(static_cast<size_t>(now)) > 0 || input.elements.childCount(was) == 0)) {
      continue;
    }
    size_t f = 0, l = 0;
    linesOfElement(k, f, l);
    first = std::min(first, f);
    last = std::max(last, l);
  }
  if (replacedWithin(first, last)) return "";
  return "the texts differ outside the lines " + std::to_string(first + 1) + " to " + std::to_string(last + 1) +
         " of the input's text";
}

}  // namespace tagsmith
