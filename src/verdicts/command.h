// The tagsmith-verdicts command: feeds inputs to many parsers and reports
// which accept what.
#pragma once

#include <span>
#include <string_view>

namespace tagsmith {

// Runs tagsmith-verdicts once, as runCommand (cli.h) runs tagsmith: status 0
// when the run completed, whatever the verdicts; 1 for an input that cannot
// be read or decoded, a parser that does not exist, is not available or
// cannot be executed, or a report that cannot be written; 2 for a rejected
// command line.
int runVerdictsCommand(std::span<const std::string_view> args, int inFd, int outFd, int errFd);

}  // namespace tagsmith
