// What the commands share beneath runCommand and its siblings: the command
// line with its usage messages, the messages themselves, and writing the
// result. For the commands whose logic lives outside cli.cc.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "options.h"

namespace tagsmith {

// Writes `text` to `fd`, best effort: a failure to print a message changes
// nothing.
void say(int fd, std::string_view text);

// Checks the values of parsed options beyond what the parser knows: the
// reason to reject the command line, or nothing.
using ValueCheck = std::optional<std::string> (*)(const ParsedArgs&);

// Parses the command line of a command with the options `defs` and no
// positional arguments. Returns the values, or prints help, the rejection
// (by the parser or by `check`) or the usage and sets the status to end with:
// 0 for help, 2 for a rejection, 1 for an argument left after the options.
std::optional<ParsedArgs> parseCommandLine(std::span<const std::string_view> args, std::span<const OptionDef> defs,
                                           int errFd, int& status, ValueCheck check = nullptr);

// Writes the result, one piece after another: to the file at `path`, opened
// only now (created, or truncated), or to `fd` when no path is given.
// Returns the exit status, printing the error when it fails.
int writeOutput(std::string_view path, int fd, std::span<const std::string_view> pieces, int errFd);

}  // namespace tagsmith
