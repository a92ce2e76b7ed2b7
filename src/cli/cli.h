// The commands' front ends: options, reading the input, compiling it (with
// optional PEM wrapping) or decompiling it, and writing the result. Both
// commands share the option convention, the file handling and the messages.
#pragma once

#include <span>
#include <string_view>

#include "resign/resign.h"

namespace tagsmith {

// Runs the command once with `args` (args[0] is the program path as invoked)
// on the given descriptors for standard input, output and error, and returns
// the exit status: 0 on success or help, 1 for a failure of the run, 2 for a
// rejected command line. All messages go to `errFd`; `outFd` receives only the
// result. Keeps no state between calls, never exits, and closes only the
// files it opens itself.
int runCommand(std::span<const std::string_view> args, int inFd, int outFd, int errFd);

// Runs tagsmith-decompile once, in the same way: reads the input (octets, PEM
// text, or with -form hexadecimal digits or Base64), decompiles it and writes
// the text. Status 1 only for a file that cannot be opened, read or written,
// or an input that does not decode; never for the octets themselves.
int runDecompileCommand(std::span<const std::string_view> args, int inFd, int outFd, int errFd);

// Runs tagsmith-mutate once, in the same way: reads the input as
// tagsmith-decompile does, breaks it one element at a time and writes the
// variants with their manifest into the directory of -o (or, with -list,
// prints the rules). Status 1 for a file or directory that cannot be opened,
// made, read or written, or an input that does not decode. `resign` makes
// what -resign re-signs the variants with; without it (a build without
// libcrypto) -resign is refused with status 2.
int runMutateCommand(std::span<const std::string_view> args, int inFd, int outFd, int errFd,
                     ResignerMaker resign = nullptr);

}  // namespace tagsmith
