// The reports of a run: JSON lines, the text summary, and one HTML page.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "verdicts/verdict.h"

namespace tagsmith {

// One JSON object a line for each input, in input order:
//   {"file":..,"rule":..,"clause":..,"offset":..,"path":[..],"description":..,
//    "kind":"cert","octets":N,"verdicts":{"NAME":{"verdict":"accept","detail":".."},..}}
// The manifest's fields are null where there is none; a parser that gave no
// verdict (no call for the kind) is left out of "verdicts"; a validation
// adds "validation":{"verdict":"valid"|"invalid","detail":".."} to its entry.
std::string jsonReport(const RunReport& run);

// The summary: the matrix of rules (rows, with their clause) by parsers
// (columns), each cell the inputs accepted out of those with a verdict;
// then each distinct vector of verdicts with its count and its smallest
// input, those where the parsers disagree first (see vectorOrder).
std::string textReport(const RunReport& run);

// One page, with nothing to fetch: the matrix sortable by each column, each
// cell opening the list of its inputs with their verdicts and details.
std::string htmlReport(const RunReport& run);

// A distinct vector of verdicts: the inputs that got it, in input order.
struct VerdictVector {
  std::vector<VerdictKind> kinds;  // one per parser
  std::vector<size_t> inputs;
  size_t smallest = 0;             // the input with the fewest octets (the first of those)
};

// The distinct vectors, most informative first: those where the parsers
// disagree before the unanimous ones; among them those with a crash or a
// timeout first, then the fewer parsers on the side of the minority (one
// parser against all others first), then the more inputs, then the order of
// the first input.
std::vector<VerdictVector> vectorOrder(const RunReport& run);

}  // namespace tagsmith
