// A small command-line option parser for options that take a text value.
//
// The convention:
//   - an option is one argument "-NAME" or "--NAME";
//   - its value is the rest after "=" ("-o=out.der", "-o=" gives "") or,
//     without "=", the whole next argument, even one that begins with a dash;
//   - parsing ends at the first argument that is not an option (one that does
//     not begin with a dash, or a lone "-"), or after a lone "--", which is
//     consumed; everything after that is positional;
//   - an option may repeat, the last value wins (all of them are kept too,
//     for an option that gathers its values);
//   - "-h" and "-help" (one or two dashes, with or without "=...") ask for
//     help unless an option of that name is defined.
//
// Parsing only computes a value; printing and the exit status are left to the
// caller.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tagsmith {

// One defined option: its name without the dash, the help text shown in
// the listing, and whether it is a flag: an option that takes no value
// ("-check"; its value is then "true" when given, "" when not, and "-check=x"
// is rejected).
struct OptionDef {
  std::string_view name;
  std::string_view help;
  bool flag = false;
};

enum class ParseOutcome {
  parsed,    // values and positional are filled in
  help,      // help was asked for
  rejected,  // message says why
};

struct ParsedArgs {
  ParseOutcome outcome = ParseOutcome::parsed;
  // values[k] is the last value given for defs[k], "" if it was not given.
  // The views point into the parsed arguments.
  std::vector<std::string_view> values;
  // every[k] is every value given for defs[k], in order, for the options
  // that may be given more than once with each value counting.
  std::vector<std::vector<std::string_view>> every;
  // The arguments left after option parsing, in order.
  std::vector<std::string_view> positional;
  // For a rejection: one line, without the line feed, such as
  // "unknown option: -x".
  std::string message;
};

// Parses `args` (the arguments after the program path) against `defs`.
ParsedArgs parseOptions(std::span<const OptionDef> defs,
                        std::span<const std::string_view> args);

// The option listing: for each option in alphabetical order of the names,
// "  -NAME string\n" ("  -NAME\n" for a flag) and then "    \tHELP\n".
std::string optionListing(std::span<const OptionDef> defs);

// The parser's usage text, printed for help and after a rejection:
// "Usage of PROGRAM:\n" followed by the option listing.
std::string parserUsage(std::string_view program, std::span<const OptionDef> defs);

}  // namespace tagsmith
