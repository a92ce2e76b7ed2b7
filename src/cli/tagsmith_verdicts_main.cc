// The tagsmith-verdicts command: which parsers accept which inputs.
#include <csignal>
#include <string_view>
#include <vector>

#include "verdicts/command.h"

int main(int argc, char** argv) {
  // A parser that dies while it is sent an input is then a failed write,
  // seen as its death, and a closed pipe on the output a write error.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string_view> args(argv, argv + argc);
  return tagsmith::runVerdictsCommand(args, 0, 1, 2);
}
