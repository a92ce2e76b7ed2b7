// The command's front end: options, reading the source text, compiling it,
// optional PEM wrapping and writing the result.
#pragma once

#include <span>
#include <string_view>

namespace tagsmith {

// Runs the command once with `args` (args[0] is the program path as invoked)
// on the given descriptors for standard input, output and error, and returns
// the exit status: 0 on success or help, 1 for a failure of the run, 2 for a
// rejected command line. All messages go to `errFd`; `outFd` receives only the
// result. Keeps no state between calls, never exits, and closes only the
// files it opens itself.
int runCommand(std::span<const std::string_view> args, int inFd, int outFd, int errFd);

}  // namespace tagsmith
