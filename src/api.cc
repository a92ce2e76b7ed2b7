// The library API: thin adapters from the public types to the compiler core.
#include "tagsmith/tagsmith.h"

#include <utility>

#include "check/checker.h"
#include "base/error.h"
#include "decompile/input_forms.h"
#include "decompile/pem.h"
#include "decompile/preview.h"
#include "decompile/printer.h"
#include "compile/group_compiler.h"
#include "base/text.h"

namespace tagsmith {

CompileResult compile(std::string_view source) {
  Result<Bytes> r = compileText(source);
  CompileResult out;
  if (r.ok()) {
    out.octets = std::move(r.value);
  } else {
    out.error = SyntaxError{r.err->message(), r.err->line, positionAt(source, r.err->offset.value_or(0))};
  }
  return out;
}

std::string toPEM(std::string_view label, std::span<const std::uint8_t> octets) {
  const Bytes block = encodePEM(label, octets);
  return std::string(block.begin(), block.end());
}

std::string decompile(std::span<const std::uint8_t> octets) {
  return decompileOctets(octets);
}

namespace {

Finding publicFinding(const DeparturesHere& here, size_t i) {
  const DerRule& rule = derRules()[here.rule(i)];
  return Finding{static_cast<std::int64_t>(here.offset()), std::string(rule.name), std::string(rule.clause),
                 std::string(here.message(i))};
}

// Collects the elements the walk finds, for elements(), with the departures
// from DER the checker finds at each.
struct ElementList {
  const DerChecker& checker;
  std::vector<Element> list;
  std::vector<size_t> unclosed;  // indices of the elements not closed yet

  Element& add(const ElementHeader& h, int depth) {
    Element& e = list.emplace_back();
    e.offset = static_cast<std::int64_t>(h.offset);
    e.headerLength = static_cast<std::int64_t>(h.headerOctets);
    e.contentLength = static_cast<std::int64_t>(h.length.length);
    e.indefinite = h.length.indefinite;
    e.constructed = h.tag.constructed;
    e.depth = depth;
    e.tag = tagText(h.tag);
    if (const FieldMatcher* names = checker.names(); names && names->named()) {
      e.field = names->field();
      names->appendPath(e.path);
    }
    return e;
  }
  // As the text does: departures replace the notes they say again, and say
  // why octets are no element.
  void addFindings(Element& e) {
    const DeparturesHere& here = checker.found();
    if (here.empty()) return;
    for (size_t i = 0; i < here.size(); ++i) e.findings.push_back(publicFinding(here, i));
    if (e.tag.empty())  // (an empty input: its departure alone, as the text has it)
      e.note = e.contentLength == 0 ? "" : noiseCount(static_cast<size_t>(e.contentLength));
    else if (departuresReplace(e.note)) e.note.clear();
  }
  void open(const ElementHeader& h, ContentsForm form, int depth) {
    Element& e = add(h, depth);
    e.note = openNote(form);
    addFindings(e);
    unclosed.push_back(list.size() - 1);
  }
  void primitive(const ElementHeader& h, std::span<const uint8_t> contents, int depth) {
    Element& e = add(h, depth);
    describePrimitive(h, contents, e.value, e.note);
    e.preview = previewContents(h.tag, contents, !e.value.empty());
    addFindings(e);
  }
  void close(ContentsForm, size_t contentsEnd, bool, int) {
    Element& e = list[unclosed.back()];
    unclosed.pop_back();
    e.contentLength = static_cast<std::int64_t>(contentsEnd) - e.offset - e.headerLength;
  }
  void noise(size_t offset, std::span<const uint8_t> octets, const NoiseReason& why, int depth) {
    Element& e = list.emplace_back();
    e.offset = static_cast<std::int64_t>(offset);
    e.contentLength = static_cast<std::int64_t>(octets.size());
    e.depth = depth;
    e.note = noiseNote(octets, why);
    addFindings(e);
  }
};

}  // namespace

// With the definitions, as elements() and the text have them: the rules
// that need one find their departures where a definition names the element.
std::vector<Finding> checkDER(std::span<const std::uint8_t> octets) {
  std::vector<Finding> out;
  checkOctets(octets, Naming{}, [&out](const DeparturesHere& here, std::string_view) {
    for (size_t i = 0; i < here.size(); ++i) out.push_back(publicFinding(here, i));
  });
  return out;
}

std::vector<Element> elements(std::span<const std::uint8_t> octets) {
  DerChecker checker(octets);
  ElementList sink{checker, {}, {}};
  walkChecked(octets, checker, sink);
  return std::move(sink.list);
}

namespace {

// The text of decoded PEM blocks: each block's decompiled text after a
// comment with its number, label and size. The label is quoted, so that the
// comment stays one line of printable UTF-8 whatever the label holds.
void decompileBlocks(std::vector<PemBlock>& blocks, DecompileResult& r) {
  for (size_t k = 0; k < blocks.size(); ++k) {
    const Bytes& octets = blocks[k].octets;
    if (k > 0) r.text += '\n';
    r.text += pemBlockComment(k, blocks[k].label, octets.size());
    r.text += decompile(octets);  // empty, or whole lines
    r.octets.insert(r.octets.end(), octets.begin(), octets.end());
    r.labels.push_back(std::move(blocks[k].label));
    Bytes().swap(blocks[k].octets);  // each block's octets are held once at a time
  }
}

}  // namespace

DecompileResult decompileInput(std::string_view input, InputForm form) {
  DecompileResult r;
  Result<DecodedInput> decoded = decodeInput(input, form);
  if (!decoded.ok()) {
    r.error = InputError{decoded.err->message(), decoded.err->line};
    return r;
  }
  DecodedInput& d = decoded.value;
  r.readAs = inputFormName(d.readAs);
  r.warnings = std::move(d.warnings);
  if (d.readAs == InputForm::pem) {
    decompileBlocks(d.blocks, r);
    return r;
  }
  if (d.readAs == InputForm::der)
    r.octets.assign(input.begin(), input.end());
  else
    r.octets = std::move(d.blocks[0].octets);
  r.text = decompile(r.octets);
  return r;
}

}  // namespace tagsmith
