// The library for the playground's worker: C functions over the public API,
// with results left in buffers the worker reads from the module's memory.
//
// Every call replaces the previous results: the octets (ts_octets), a text
// (ts_text: the PEM blocks after ts_compile, the decompiled text after
// ts_decompile) and a JSON object with the rest (ts_json). The JSON objects
// are the one definition of what crosses into JavaScript: every row is an
// object with named fields, read by site/src/rows.js alone. Offsets in them
// count bytes of the text and octets of the output; the worker turns them
// into character offsets.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compile/source_map.h"
#include "decompile/input_forms.h"
#include "tagsmith/tagsmith.h"
#include "base/text.h"

namespace {

std::vector<std::uint8_t> g_octets;
std::string g_text;
std::string g_json;

// Writes `"name":value,` pieces of one JSON object.
class JsonObject {
 public:
  explicit JsonObject(std::string& out) : out_(out) { out_ += '{'; }
  ~JsonObject() { out_ += '}'; }
  JsonObject& number(const char* name, std::int64_t n) {
    key(name);
    out_ += std::to_string(n);
    return *this;
  }
  JsonObject& flag(const char* name, bool b) {
    key(name);
    out_ += b ? "true" : "false";
    return *this;
  }
  JsonObject& string(const char* name, std::string_view s) {
    key(name);
    tagsmith::appendJsonString(out_, s);
    return *this;
  }
  // The value is written by the caller right after.
  std::string& raw(const char* name) {
    key(name);
    return out_;
  }

 private:
  void key(const char* name) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += name;
    out_ += "\":";
  }
  std::string& out_;
  bool first_ = true;
};

// The PEM blocks an import marked in the text: a line "# PEM block N
// "LABEL" ..." at the start of a line, as decompileInput writes before each
// block, starts a block at the first top-level group after it.
struct Block {
  std::string label;
  std::int64_t start = 0;  // octet offset
};

std::string unquoteLabel(std::string_view s) {
  std::string label;
  for (std::size_t i = 1; i < s.size() && s[i] != '"'; ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    label += s[i];
  }
  return label;
}

std::vector<Block> markedBlocks(std::string_view text, const std::vector<tagsmith::SourceGroup>& groups) {
  static constexpr std::string_view kMarker = "# PEM block ";
  std::vector<Block> blocks;
  std::size_t group = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    if (line.starts_with(kMarker)) {
      const std::size_t quote = line.find('"');
      while (group < groups.size() &&
             (groups[group].sourceStart < static_cast<std::int64_t>(at) || groups[group].depth != 0))
        ++group;
      if (quote != std::string_view::npos && group < groups.size()) {
        const std::int64_t start = blocks.empty() ? 0 : groups[group].headerStart;
        if (blocks.empty() || start > blocks.back().start)
          blocks.push_back({unquoteLabel(line.substr(quote)), start});
      }
    }
    at = end + 1;
  }
  return blocks;
}

// FIELD NAMES: the one place where the names of fields cross to the page.
// An element's field name and path ("field", "path": "tbsCertificate.
// validity.notBefore") and a finding's field path ("path") are written
// when the library's types have them, and left out while they do not; the
// page shows them where they come and nothing where they do not.
template <class Element>
void writeFieldNames(JsonObject& row, const Element& e) {
  if constexpr (requires { e.field; e.path; }) {
    if (!e.field.empty()) row.string("field", e.field);
    if (!e.path.empty()) row.string("path", e.path);
  }
}

template <class Finding>
void writeFindingPath(JsonObject& row, const Finding& f) {
  if constexpr (requires { f.path; }) {
    if (!f.path.empty()) row.string("path", f.path);
  }
}

}  // namespace

extern "C" {

// Compiles `size` bytes of text. ts_octets: the octets; ts_text: their PEM
// block under `label`, or one block for each block an import marked in the
// text; ts_json: {"ok":true,"blocks":[{"label","start"},...]} or
// {"ok":false,"message","line","offset","column"} (the place of the error:
// offset and column in bytes). The structure follows from ts_structure.
EMSCRIPTEN_KEEPALIVE int ts_compile(const char* text, std::size_t size, const char* label,
                                    std::size_t labelSize) {
  const std::string_view source(text, size);
  tagsmith::CompileResult r = tagsmith::compile(source);
  g_json.clear();
  g_text.clear();
  g_octets = std::move(r.octets);
  if (!r.ok()) {
    JsonObject(g_json)
        .flag("ok", false)
        .string("message", r.error->message)
        .number("line", r.error->line)
        .number("offset", r.error->at.offset)
        .number("column", r.error->at.column);
    return 0;
  }
  std::vector<Block> blocks;
  if (source.find("# PEM block ") != std::string_view::npos) {
    const auto groups = tagsmith::mapSourceGroups(source);
    if (groups.ok()) blocks = markedBlocks(source, groups.value);
  }
  if (blocks.empty()) blocks.push_back({std::string(label, labelSize), 0});
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const auto start = static_cast<std::size_t>(blocks[k].start);
    const std::size_t end = k + 1 < blocks.size() ? static_cast<std::size_t>(blocks[k + 1].start) : g_octets.size();
    g_text += tagsmith::toPEM(blocks[k].label, std::span(g_octets).subspan(start, end - start));
  }
  JsonObject json(g_json);
  json.flag("ok", true);
  std::string& list = json.raw("blocks");
  list += '[';
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    if (k) list += ',';
    JsonObject(list).string("label", blocks[k].label).number("start", blocks[k].start);
  }
  list += ']';
  return 1;
}

// The structure of a text that compiled and of its octets (the playground
// finds it in a worker of its own, so that compiling never waits for it):
// ts_json:
// {"groups":[{"sourceStart","sourceEnd","headerStart","contentStart",
// "contentEnd","depth"},...],"elements":[{"offset","headerLength",
// "contentLength","indefinite","constructed","depth","tag","value","preview",
// "note","field"?,"path"?,"findings":[{"rule","clause","message","path"?},
// ...]},...]}; an element with an empty tag is octets that are no element;
// the field names come where the library knows them (writeFieldNames).
EMSCRIPTEN_KEEPALIVE void ts_structure(const char* text, std::size_t size, const std::uint8_t* octets,
                                       std::size_t octetsSize) {
  g_json.clear();
  JsonObject json(g_json);
  std::string& groupList = json.raw("groups");
  groupList += '[';
  const auto groups = tagsmith::mapSourceGroups(std::string_view(text, size));
  if (groups.ok()) {
    bool first = true;
    for (const tagsmith::SourceGroup& g : groups.value) {
      if (!first) groupList += ',';
      first = false;
      JsonObject(groupList)
          .number("sourceStart", g.sourceStart)
          .number("sourceEnd", g.sourceEnd)
          .number("headerStart", g.headerStart)
          .number("contentStart", g.contentStart)
          .number("contentEnd", g.contentEnd)
          .number("depth", g.depth);
    }
  }
  groupList += ']';
  std::string& elementRows = json.raw("elements");
  elementRows += '[';
  bool first = true;
  for (const tagsmith::Element& e : tagsmith::elements(std::span(octets, octetsSize))) {
    if (!first) elementRows += ',';
    first = false;
    JsonObject row(elementRows);
    row.number("offset", e.offset)
        .number("headerLength", e.headerLength)
        .number("contentLength", e.contentLength)
        .flag("indefinite", e.indefinite)
        .flag("constructed", e.constructed)
        .number("depth", e.depth)
        .string("tag", e.tag)
        .string("value", e.value)
        .string("preview", e.preview)
        .string("note", e.note);
    writeFieldNames(row, e);
    std::string& findings = row.raw("findings");
    findings += '[';
    for (std::size_t k = 0; k < e.findings.size(); ++k) {
      if (k) findings += ',';
      const tagsmith::Finding& f = e.findings[k];
      JsonObject finding(findings);
      finding.string("rule", f.rule).string("clause", f.clause).string("message", f.message);
      writeFindingPath(finding, f);
    }
    findings += ']';
  }
  elementRows += ']';
}

// The forms an input may be read as, from the library's table:
// ts_json: {"forms":[{"name","title"},...]}, the default ("detect") first.
EMSCRIPTEN_KEEPALIVE void ts_input_forms() {
  g_json.clear();
  JsonObject json(g_json);
  std::string& list = json.raw("forms");
  list += '[';
  bool first = true;
  for (const tagsmith::InputFormEntry& e : tagsmith::inputForms()) {
    if (!first) list += ',';
    first = false;
    JsonObject(list).string("name", e.name).string("title", e.title);
  }
  list += ']';
}

// Decodes and decompiles `size` bytes of input read as the form named
// `form` (a name of ts_input_forms: "detect" as the command reads a file,
// "pasted" as a person's pasted text, ...). ts_octets: the decoded octets;
// ts_text: the text; ts_json: {"ok":true,"form","readAs","readAsTitle",
// "wholeBER" (whether the octets are, whole, BER elements),"labels":[...],
// "warnings":[...]} or {"ok":false,"form","message","line"}.
EMSCRIPTEN_KEEPALIVE int ts_decompile(const char* input, std::size_t size, const char* form, std::size_t formSize) {
  const std::string_view name(form, formSize);
  const std::optional<tagsmith::InputForm> named = tagsmith::inputFormNamed(name);
  tagsmith::DecompileResult r;
  if (named)
    r = tagsmith::decompileInput(std::string_view(input, size), *named);
  else
    r.error = tagsmith::InputError{"no input form named \"" + std::string(name) + "\"", 0};
  g_json.clear();
  g_octets = std::move(r.octets);
  g_text = std::move(r.text);
  if (!r.ok()) {
    JsonObject(g_json)
        .flag("ok", false)
        .string("form", name)
        .string("message", r.error->message)
        .number("line", r.error->line);
    return 0;
  }
  std::string_view title;
  for (const tagsmith::InputFormEntry& e : tagsmith::inputForms())
    if (e.name == r.readAs) title = e.title;
  JsonObject json(g_json);
  json.flag("ok", true)
      .string("form", name)
      .string("readAs", r.readAs)
      .string("readAsTitle", title)
      .flag("wholeBER", tagsmith::isWholeBER(g_octets));
  for (const auto& [key, list] : {std::pair{"labels", &r.labels}, std::pair{"warnings", &r.warnings}}) {
    std::string& out = json.raw(key);
    out += '[';
    for (std::size_t k = 0; k < list->size(); ++k) {
      if (k) out += ',';
      tagsmith::appendJsonString(out, (*list)[k]);
    }
    out += ']';
  }
  return 1;
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* ts_octets() { return g_octets.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t ts_octets_size() { return g_octets.size(); }
EMSCRIPTEN_KEEPALIVE const char* ts_text() { return g_text.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t ts_text_size() { return g_text.size(); }
EMSCRIPTEN_KEEPALIVE const char* ts_json() { return g_json.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t ts_json_size() { return g_json.size(); }

}  // extern "C"
