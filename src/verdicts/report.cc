#include "verdicts/report.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "base/text.h"

namespace tagsmith {

namespace {

void appendOptionalString(std::string& out, const std::optional<std::string>& s) {
  if (s) {
    appendJsonString(out, cleanDetail(*s, SIZE_MAX));
  } else {
    out += "null";
  }
}

// The manifest's path of an input as a JSON array, or null.
void appendPath(std::string& out, const ManifestRow* row) {
  if (!row || !row->path) {
    out += "null";
    return;
  }
  out += '[';
  for (size_t k = 0; k < row->path->size(); ++k) {
    if (k > 0) out += ',';
    out += std::to_string((*row->path)[k]);
  }
  out += ']';
}

// The JSON object of one input (without a line end).
std::string inputJson(const RunReport& run, size_t i) {
  const InputEntry& in = run.inputs[i];
  const InputResult& res = run.results[i];
  const ManifestRow* row = in.row ? &*in.row : nullptr;
  std::string out = "{\"file\":";
  appendJsonString(out, cleanDetail(in.file, SIZE_MAX));
  out += ",\"rule\":";
  appendOptionalString(out, row ? row->rule : std::nullopt);
  out += ",\"clause\":";
  appendOptionalString(out, row ? row->clause : std::nullopt);
  out += ",\"offset\":";
  out += row && row->offset ? std::to_string(*row->offset) : "null";
  out += ",\"path\":";
  appendPath(out, row);
  out += ",\"description\":";
  appendOptionalString(out, row ? row->description : std::nullopt);
  if (row) {
    for (const auto& [key, json] : row->carried) {
      out += ",\"" + key + "\":";
      out += json;
    }
  }
  out += ",\"kind\":";
  appendJsonString(out, kindName(res.kind));
  out += ",\"octets\":" + std::to_string(res.octets) + ",\"verdicts\":{";
  bool first = true;
  for (size_t p = 0; p < run.parsers.size(); ++p) {
    const Verdict& v = res.verdicts[p];
    if (v.kind == VerdictKind::none) continue;
    if (!first) out += ',';
    first = false;
    appendJsonString(out, run.parsers[p].name);
    out += ":{\"verdict\":";
    appendJsonString(out, verdictName(v.kind));
    out += ",\"detail\":";
    appendJsonString(out, v.detail);
    if (v.valid) {
      out += ",\"validation\":{\"verdict\":";
      appendJsonString(out, *v.valid ? "valid" : "invalid");
      out += ",\"detail\":";
      appendJsonString(out, v.validationDetail);
      out += '}';
    }
    out += '}';
  }
  out += "}}";
  return out;
}

// The rows of the matrix: each rule in the order it first comes, "" for
// the inputs without one; for each, its clause and its inputs.
struct MatrixRow {
  std::string rule;
  std::string clause;
  std::vector<size_t> inputs;
};

std::vector<MatrixRow> matrixRows(const RunReport& run) {
  std::vector<MatrixRow> rows;
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < run.inputs.size(); ++i) {
    const auto& row = run.inputs[i].row;
    const std::string rule = row && row->rule ? *row->rule : "";
    auto [it, added] = index.emplace(rule, rows.size());
    if (added) rows.push_back({rule, row && row->clause ? *row->clause : "", {}});
    rows[it->second].inputs.push_back(i);
  }
  return rows;
}

// "accepted/total" of `inputs` for parser `p`, or "-" where none has a verdict.
std::string cell(const RunReport& run, const std::vector<size_t>& inputs, size_t p) {
  size_t accepted = 0, total = 0;
  for (size_t i : inputs) {
    const VerdictKind k = run.results[i].verdicts[p].kind;
    if (k == VerdictKind::none) continue;
    ++total;
    accepted += k == VerdictKind::accept;
  }
  return total == 0 ? "-" : std::to_string(accepted) + "/" + std::to_string(total);
}

void pad(std::string& out, std::string_view text, size_t width) {
  out.append(text);
  if (text.size() < width) out.append(width - text.size(), ' ');
}

}  // namespace

std::string jsonReport(const RunReport& run) {
  std::string out;
  for (size_t i = 0; i < run.inputs.size(); ++i) out += inputJson(run, i) + "\n";
  return out;
}

std::vector<VerdictVector> vectorOrder(const RunReport& run) {
  std::vector<VerdictVector> vectors;
  std::map<std::vector<VerdictKind>, size_t> index;
  for (size_t i = 0; i < run.results.size(); ++i) {
    std::vector<VerdictKind> kinds;
    for (const Verdict& v : run.results[i].verdicts) kinds.push_back(v.kind);
    auto [it, added] = index.emplace(kinds, vectors.size());
    if (added) vectors.push_back({std::move(kinds), {}, i});
    VerdictVector& vec = vectors[it->second];
    vec.inputs.push_back(i);
    if (run.results[i].octets < run.results[vec.smallest].octets) vec.smallest = i;
  }
  // The sort key: unanimous, no crash or timeout, the smallest group of
  // parsers that gave one verdict, fewer inputs, later first input.
  auto key = [](const VerdictVector& v) {
    std::map<VerdictKind, size_t> groups;
    bool alarm = false;
    for (VerdictKind k : v.kinds) {
      if (k == VerdictKind::none) continue;
      ++groups[k];
      alarm |= k == VerdictKind::crash || k == VerdictKind::timeout;
    }
    size_t minority = SIZE_MAX;
    for (const auto& g : groups) minority = std::min(minority, g.second);
    const bool unanimous = groups.size() <= 1;
    return std::make_tuple(unanimous, !alarm, unanimous ? 0 : minority, SIZE_MAX - v.inputs.size(), v.inputs[0]);
  };
  std::stable_sort(vectors.begin(), vectors.end(),
                   [&](const VerdictVector& a, const VerdictVector& b) { return key(a) < key(b); });
  return vectors;
}

std::string textReport(const RunReport& run) {
  std::string out = std::to_string(run.inputs.size()) + (run.inputs.size() == 1 ? " input" : " inputs");
  std::map<InputKind, size_t> kinds;
  for (const InputResult& r : run.results) ++kinds[r.kind];
  if (!kinds.empty()) {
    out += " (";
    bool first = true;
    for (const auto& [kind, count] : kinds) {
      out.append(first ? "" : ", ").append(kindName(kind)).append(" ").append(std::to_string(count));
      first = false;
    }
    out += ")";
  }
  out += ", " + std::to_string(run.parsers.size()) + (run.parsers.size() == 1 ? " parser" : " parsers") + "\n";
  if (run.parsers.empty() || run.inputs.empty()) return out;

  // The matrix.
  const std::vector<MatrixRow> rows = matrixRows(run);
  size_t ruleWidth = 4, clauseWidth = 6;
  for (const MatrixRow& r : rows) {
    ruleWidth = std::max(ruleWidth, std::max<size_t>(r.rule.size(), 9));
    clauseWidth = std::max(clauseWidth, r.clause.size());
  }
  // A column holds the parser's name and its widest cell, accepted/total of
  // every input.
  const size_t widestCell = 2 * std::to_string(run.inputs.size()).size() + 1;
  std::vector<size_t> widths;
  for (const ParserInfo& p : run.parsers) widths.push_back(std::max({p.name.size(), widestCell, size_t{7}}) + 2);
  std::vector<size_t> all(run.inputs.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  auto line = [&](std::string_view rule, std::string_view clause, const std::vector<size_t>& inputs) {
    std::string l;
    pad(l, rule, ruleWidth + 2);
    pad(l, clause, clauseWidth + 2);
    for (size_t p = 0; p < run.parsers.size(); ++p) pad(l, cell(run, inputs, p), widths[p]);
    while (!l.empty() && l.back() == ' ') l.pop_back();
    out += l + "\n";
  };
  out += "\n";
  {
    std::string l;
    pad(l, "rule", ruleWidth + 2);
    pad(l, "clause", clauseWidth + 2);
    for (size_t p = 0; p < run.parsers.size(); ++p) pad(l, run.parsers[p].name, widths[p]);
    while (!l.empty() && l.back() == ' ') l.pop_back();
    out += l + "\n";
  }
  for (const MatrixRow& r : rows) line(r.rule.empty() ? "(no rule)" : r.rule, r.clause.empty() ? "-" : r.clause, r.inputs);
  if (rows.size() > 1) line("all", "", all);

  // The vectors, in the parsers' columns.
  out += "\nverdict vectors, where the parsers disagree first:\n";
  {
    std::string l;
    pad(l, "inputs", 8);
    for (size_t p = 0; p < run.parsers.size(); ++p) pad(l, run.parsers[p].name, widths[p]);
    out += l + "smallest\n";
  }
  for (const VerdictVector& v : vectorOrder(run)) {
    std::string l;
    pad(l, std::to_string(v.inputs.size()), 8);
    for (size_t p = 0; p < run.parsers.size(); ++p) {
      pad(l, v.kinds[p] == VerdictKind::none ? "-" : verdictName(v.kinds[p]), widths[p]);
    }
    l += quote(run.inputs[v.smallest].file) + " (" + std::to_string(run.results[v.smallest].octets) + " octets)";
    out += l + "\n";
  }
  return out;
}

namespace {

// The page: its data as JSON in a script element that is never executed,
// read by the script after it. Every text from the inputs and the parsers
// reaches the page only through that data and textContent.
constexpr std::string_view kPageHead = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
<title>tagsmith-verdicts</title>
<style>
body { font: 14px/1.4 system-ui, sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.3em; } h2 { font-size: 1.1em; margin-top: 1.5em; }
table { border-collapse: collapse; }
th, td { border: 1px solid #ccc; padding: 2px 8px; text-align: left; vertical-align: top; }
th { background: #f2f2f2; cursor: pointer; user-select: none; white-space: nowrap; }
th.sorted-up::after { content: " \25B2"; } th.sorted-down::after { content: " \25BC"; }
td.cell { cursor: pointer; text-align: right; font-variant-numeric: tabular-nums; }
td.cell:hover { outline: 2px solid #36c; }
td.selected { outline: 2px solid #c33; }
.accept { color: #075; } .reject { color: #a40; } .crash, .timeout { color: #fff; background: #b00; }
.mono, td.file { font-family: ui-monospace, monospace; }
#files td { font-size: 13px; }
.muted { color: #777; }
</style>
</head>
<body>
<h1>tagsmith-verdicts</h1>
<p id="summary"></p>
<table id="matrix"></table>
<h2 id="files-title"></h2>
<table id="files"></table>
<h2>Verdict vectors</h2>
<table id="vectors"></table>
<script type="application/json" id="data">)page";

constexpr std::string_view kPageTail = R"page(</script>
<script>
"use strict";
const data = JSON.parse(document.getElementById("data").textContent);
const P = data.parsers, I = data.inputs;
function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  if (cls) e.className = cls;
  return e;
}
function verdictCell(v) {
  if (!v) return el("td", "-", "muted");
  const td = el("td", v[0], v[0]);
  let t = v[1] ? v[0] + ": " + v[1] : v[0];
  if (v.length > 2) t += "\nvalidation: " + (v[2] ? "valid" : "invalid") + (v[3] ? ": " + v[3] : "");
  td.title = t;
  if (v.length > 2) td.textContent += v[2] ? " (valid)" : " (invalid)";
  return td;
}
document.getElementById("summary").textContent =
  I.length + " inputs from " + data.source + ", " + P.length + " parsers: " +
  P.map(p => p.name + (p.version ? " (" + p.version + ")" : "")).join(", ");

// The matrix: one row per rule, a cell per parser.
const rows = data.rows.map((r, k) => {
  const cells = P.map((_, p) => {
    let acc = 0, tot = 0;
    for (const i of r.inputs) { const v = I[i].v[p]; if (v) { tot++; if (v[0] === "accept") acc++; } }
    return {acc, tot};
  });
  return {rule: r.rule, clause: r.clause, inputs: r.inputs, cells, order: k};
});
// The row of all inputs, kept last whatever the order.
const total = {rule: "all", clause: "", inputs: I.map((_, i) => i), order: rows.length,
  cells: P.map((_, p) => rows.reduce((c, r) => ({acc: c.acc + r.cells[p].acc, tot: c.tot + r.cells[p].tot}), {acc: 0, tot: 0}))};
let sortCol = -3, sortDir = 1, selected = null;
function sortKey(r, col) {
  if (col === -3) return r.order;
  if (col === -2) return r.rule;
  if (col === -1) return r.clause;
  const c = r.cells[col];
  return c.tot ? c.acc / c.tot : -1;
}
function drawMatrix() {
  const t = document.getElementById("matrix");
  t.replaceChildren();
  const head = el("tr");
  const cols = [[-2, "rule"], [-1, "clause"]].concat(P.map((p, k) => [k, p.name]));
  for (const [col, name] of cols) {
    const th = el("th", name);
    if (col >= 0) th.title = (P[col].version ? P[col].version + "\n" : "") + P[col].call;
    if (col === sortCol) th.className = sortDir > 0 ? "sorted-up" : "sorted-down";
    th.addEventListener("click", () => {
      if (sortCol === col) sortDir = -sortDir; else { sortCol = col; sortDir = 1; }
      drawMatrix();
    });
    head.appendChild(th);
  }
  t.appendChild(head);
  const sorted = rows.slice().sort((a, b) => {
    const x = sortKey(a, sortCol), y = sortKey(b, sortCol);
    return (x < y ? -1 : x > y ? 1 : a.order - b.order) * sortDir;
  });
  if (rows.length > 1) sorted.push(total);
  for (const r of sorted) {
    const tr = el("tr");
    tr.appendChild(el("td", r.rule || "(no rule)", "mono"));
    tr.appendChild(el("td", r.clause || "-"));
    r.cells.forEach((c, p) => {
      const td = el("td", c.tot ? c.acc + "/" + c.tot : "-", "cell");
      if (selected && selected.row === r && selected.p === p) td.classList.add("selected");
      td.addEventListener("click", () => { selected = {row: r, p}; drawMatrix(); drawFiles(); });
      tr.appendChild(td);
    });
    t.appendChild(tr);
  }
}
function drawFiles() {
  const t = document.getElementById("files");
  t.replaceChildren();
  if (!selected) return;
  const r = selected.row, p = selected.p;
  document.getElementById("files-title").textContent =
    (r.rule || "(no rule)") + " \u00d7 " + P[p].name + ": " + r.inputs.length + " inputs";
  const head = el("tr");
  for (const h of ["file", "kind", "octets", "offset", "path", "description", P[p].name + " detail"]) head.appendChild(el("th", h));
  for (const q of P) head.appendChild(el("th", q.name));
  t.appendChild(head);
  for (const i of r.inputs) {
    const x = I[i], v = x.v[p];
    const tr = el("tr");
    tr.appendChild(el("td", x.file, "file"));
    tr.appendChild(el("td", x.kind));
    tr.appendChild(el("td", x.octets));
    tr.appendChild(el("td", x.offset === null ? "-" : x.offset));
    tr.appendChild(el("td", x.path === null ? "-" : x.path.join(".")));
    tr.appendChild(el("td", x.description === null ? "" : x.description));
    let d = v ? v[1] : "";
    if (v && v.length > 2) d += (d ? "; " : "") + "validation: " + (v[2] ? "valid" : "invalid") + (v[3] ? ": " + v[3] : "");
    tr.appendChild(el("td", d));
    P.forEach((_, q) => tr.appendChild(verdictCell(x.v[q])));
    t.appendChild(tr);
  }
}
function drawVectors() {
  const t = document.getElementById("vectors");
  const head = el("tr");
  head.appendChild(el("th", "inputs"));
  for (const q of P) head.appendChild(el("th", q.name));
  head.appendChild(el("th", "smallest"));
  t.appendChild(head);
  for (const vec of data.vectors) {
    const tr = el("tr");
    tr.appendChild(el("td", vec.count));
    vec.kinds.forEach(k => tr.appendChild(k ? el("td", k, k) : el("td", "-", "muted")));
    const x = I[vec.smallest];
    tr.appendChild(el("td", x.file + " (" + x.octets + " octets)", "file"));
    t.appendChild(tr);
  }
}
drawMatrix();
drawVectors();
</script>
</body>
</html>
)page";

// The JSON of the page's data, with "<", ">" and "&" escaped so that no
// text can end the script element it stands in.
std::string pageData(const RunReport& run) {
  std::string out = "{\"source\":";
  appendJsonString(out, cleanDetail(run.source, SIZE_MAX));
  out += ",\"parsers\":[";
  for (size_t p = 0; p < run.parsers.size(); ++p) {
    const ParserInfo& info = run.parsers[p];
    out += p ? ",{\"name\":" : "{\"name\":";
    appendJsonString(out, info.name);
    out += ",\"version\":";
    appendJsonString(out, cleanDetail(info.version));
    out += ",\"call\":";
    appendJsonString(out, cleanDetail(info.call, 2000));
    out += '}';
  }
  out += "],\"rows\":[";
  const std::vector<MatrixRow> rows = matrixRows(run);
  for (size_t r = 0; r < rows.size(); ++r) {
    out += r ? ",{\"rule\":" : "{\"rule\":";
    appendJsonString(out, cleanDetail(rows[r].rule, SIZE_MAX));
    out += ",\"clause\":";
    appendJsonString(out, cleanDetail(rows[r].clause, SIZE_MAX));
    out += ",\"inputs\":[";
    for (size_t k = 0; k < rows[r].inputs.size(); ++k) {
      if (k) out += ',';
      out += std::to_string(rows[r].inputs[k]);
    }
    out += "]}";
  }
  out += "],\"inputs\":[";
  for (size_t i = 0; i < run.inputs.size(); ++i) {
    const InputEntry& in = run.inputs[i];
    const InputResult& res = run.results[i];
    const ManifestRow* row = in.row ? &*in.row : nullptr;
    out += i ? ",{\"file\":" : "{\"file\":";
    appendJsonString(out, cleanDetail(in.file, SIZE_MAX));
    out += ",\"kind\":";
    appendJsonString(out, kindName(res.kind));
    out += ",\"octets\":" + std::to_string(res.octets) + ",\"offset\":";
    out += row && row->offset ? std::to_string(*row->offset) : "null";
    out += ",\"path\":";
    appendPath(out, row);
    out += ",\"description\":";
    appendOptionalString(out, row ? row->description : std::nullopt);
    out += ",\"v\":[";
    for (size_t p = 0; p < res.verdicts.size(); ++p) {
      const Verdict& v = res.verdicts[p];
      if (p) out += ',';
      if (v.kind == VerdictKind::none) {
        out += "null";
        continue;
      }
      out += '[';
      appendJsonString(out, verdictName(v.kind));
      out += ',';
      appendJsonString(out, v.detail);
      if (v.valid) {
        out += *v.valid ? ",true," : ",false,";
        appendJsonString(out, v.validationDetail);
      }
      out += ']';
    }
    out += "]}";
  }
  out += "],\"vectors\":[";
  const std::vector<VerdictVector> vectors = vectorOrder(run);
  for (size_t k = 0; k < vectors.size(); ++k) {
    out += k ? ",{\"count\":" : "{\"count\":";
    out += std::to_string(vectors[k].inputs.size()) + ",\"smallest\":" + std::to_string(vectors[k].smallest) +
           ",\"kinds\":[";
    for (size_t p = 0; p < vectors[k].kinds.size(); ++p) {
      if (p) out += ',';
      if (vectors[k].kinds[p] == VerdictKind::none) {
        out += "null";
      } else {
        appendJsonString(out, verdictName(vectors[k].kinds[p]));
      }
    }
    out += "]}";
  }
  out += "]}";
  std::string safe;
  safe.reserve(out.size());
  for (const char c : out) {
    if (c == '<') {
      safe += "\\u003c";
    } else if (c == '>') {
      safe += "\\u003e";
    } else if (c == '&') {
      safe += "\\u0026";
    } else {
      safe += c;
    }
  }
  return safe;
}

}  // namespace

std::string htmlReport(const RunReport& run) {
  std::string out(kPageHead);
  out += pageData(run);
  out += kPageTail;
  return out;
}

}  // namespace tagsmith
