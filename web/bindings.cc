// The library for the playground's worker: C functions over the public API,
// with results left in buffers the worker reads from the module's memory.
//
// Every call replaces the previous results: the octets (ts_octets), a text
// (ts_text: the PEM block after ts_compile, the decompiled text after
// ts_decompile) and a JSON object with the rest (ts_json). Offsets in it
// count bytes of the text and octets of the output; the worker turns them
// into character offsets and lines.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "source_map.h"
#include "tagsmith/tagsmith.h"

namespace {

std::vector<std::uint8_t> g_octets;
std::string g_text;
std::string g_json;

void appendNumber(std::string& out, std::int64_t n) { out += std::to_string(n); }

// A JSON string. Bytes from 0x80 up are copied, so that UTF-8 stays UTF-8.
void appendString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  out += '"';
}

// A departure from DER: {"rule":...,"clause":...,"message":...}, with its
// offset and the index of its element in the element list (-1 for octets
// that are no element) where `element` is given.
void appendFinding(std::string& out, const tagsmith::Finding& f, const std::int64_t* element) {
  out += '{';
  if (element) {
    out += "\"offset\":";
    appendNumber(out, f.offset);
    out += ",\"element\":";
    appendNumber(out, *element);
    out += ',';
  }
  out += "\"rule\":";
  appendString(out, f.rule);
  out += ",\"clause\":";
  appendString(out, f.clause);
  out += ",\"message\":";
  appendString(out, f.message);
  out += '}';
}

// The element rows, each with its departures from DER, and the list of all
// departures in order of offset.
void appendElements(std::string& out) {
  const std::vector<tagsmith::Element> list = tagsmith::elements(g_octets);
  out += "\"elements\":[";
  bool first = true;
  for (const tagsmith::Element& e : list) {
    if (!first) out += ',';
    first = false;
    out += '[';
    appendNumber(out, e.offset);
    out += ',';
    appendNumber(out, e.headerLength);
    out += ',';
    appendNumber(out, e.contentLength);
    out += e.indefinite ? ",1," : ",0,";
    out += e.constructed ? "1," : "0,";
    appendNumber(out, e.depth);
    out += ',';
    appendString(out, e.tag);
    out += ',';
    appendString(out, e.value);
    out += ',';
    appendString(out, e.note);
    out += ",[";
    for (size_t k = 0; k < e.findings.size(); ++k) {
      if (k) out += ',';
      appendFinding(out, e.findings[k], nullptr);
    }
    out += "]]";
  }
  out += "],\"findings\":[";
  size_t row = 0;  // both lists are in order of offset
  first = true;
  for (const tagsmith::Finding& f : tagsmith::checkDER(g_octets)) {
    while (row < list.size() && list[row].offset < f.offset) ++row;
    const std::int64_t element = row < list.size() && list[row].offset == f.offset ? static_cast<std::int64_t>(row) : -1;
    if (!first) out += ',';
    first = false;
    appendFinding(out, f, &element);
  }
  out += ']';
}

}  // namespace

extern "C" {

// Compiles `size` bytes of text. ts_octets: the octets; ts_text: their PEM
// block under `label`; ts_json: {"ok":true,"groups":[[sourceStart,
// sourceEnd,headerStart,contentStart,contentEnd,depth],...],"elements":[[
// offset,headerLength,contentLength,indefinite,constructed,depth,tag,value,
// note,[{"rule":...,"clause":...,"message":...},...]],...],"findings":[{
// "offset":...,"element":...,"rule":...,"clause":...,"message":...},...]}
// or {"ok":false,"message":...,"line":...,"at":[offset,line,column]} (the
// column in bytes). The findings are the departures from DER
// (tagsmith::checkDER): in each element row its own, and in "findings" all
// of them in order of offset, "element" being the index of the row of the
// element that departs, or -1 for octets that are no element.
EMSCRIPTEN_KEEPALIVE int ts_compile(const char* text, std::size_t size, const char* label,
                                    std::size_t labelSize) {
  const std::string_view source(text, size);
  tagsmith::CompileResult r = tagsmith::compile(source);
  g_json.clear();
  g_text.clear();
  g_octets = std::move(r.octets);
  if (!r.ok()) {
    g_json += "{\"ok\":false,\"message\":";
    appendString(g_json, r.error->message);
    g_json += ",\"line\":";
    appendNumber(g_json, r.error->line);
    g_json += ",\"at\":[";
    appendNumber(g_json, r.error->at.offset);
    g_json += ',';
    appendNumber(g_json, r.error->at.line);
    g_json += ',';
    appendNumber(g_json, r.error->at.column);
    g_json += "]}";
    return 0;
  }
  g_text = tagsmith::toPEM(std::string_view(label, labelSize), g_octets);
  g_json += "{\"ok\":true,\"groups\":[";
  const tagsmith::Result<std::vector<tagsmith::SourceGroup>> groups = tagsmith::mapSourceGroups(source);
  if (groups.ok()) {
    bool first = true;
    for (const tagsmith::SourceGroup& g : groups.value) {
      if (!first) g_json += ',';
      first = false;
      g_json += '[';
      for (const std::int64_t n : {g.sourceStart, g.sourceEnd, g.headerStart, g.contentStart, g.contentEnd}) {
        appendNumber(g_json, n);
        g_json += ',';
      }
      appendNumber(g_json, g.depth);
      g_json += ']';
    }
  }
  g_json += "],";
  appendElements(g_json);
  g_json += '}';
  return 1;
}

// Decodes and decompiles `size` bytes of input read as `form` (0 detect:
// PEM when armoured, else octets; 1 hexadecimal, 2 Base64, 3 octets as they
// are, 4 PEM). ts_octets: the decoded octets; ts_text: the text; ts_json:
// {"ok":true,"readAs":"pem","labels":[...],"warnings":[...]} or
// {"ok":false,"message":...,"line":...}.
EMSCRIPTEN_KEEPALIVE int ts_decompile(const char* input, std::size_t size, int form) {
  const tagsmith::InputForm forms[] = {tagsmith::InputForm::detect, tagsmith::InputForm::hex,
                                       tagsmith::InputForm::base64, tagsmith::InputForm::der,
                                       tagsmith::InputForm::pem};
  tagsmith::DecompileResult r =
      tagsmith::decompileInput(std::string_view(input, size), forms[form >= 0 && form < 5 ? form : 0]);
  g_json.clear();
  g_octets = std::move(r.octets);
  g_text = std::move(r.text);
  if (!r.ok()) {
    g_json += "{\"ok\":false,\"message\":";
    appendString(g_json, r.error->message);
    g_json += ",\"line\":";
    appendNumber(g_json, r.error->line);
    g_json += '}';
    return 0;
  }
  g_json += "{\"ok\":true,\"readAs\":";
  appendString(g_json, r.readAs);
  for (const auto* list : {&r.labels, &r.warnings}) {
    g_json += list == &r.labels ? ",\"labels\":[" : "],\"warnings\":[";
    for (size_t k = 0; k < list->size(); ++k) {
      if (k > 0) g_json += ',';
      appendString(g_json, (*list)[k]);
    }
  }
  g_json += "]}";
  return 1;
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* ts_octets() { return g_octets.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t ts_octets_size() { return g_octets.size(); }
EMSCRIPTEN_KEEPALIVE const char* ts_text() { return g_text.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t ts_text_size() { return g_text.size(); }
EMSCRIPTEN_KEEPALIVE const char* ts_json() { return g_json.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t ts_json_size() { return g_json.size(); }

}  // extern "C"
