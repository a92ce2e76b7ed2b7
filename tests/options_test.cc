// The option parser: the argument convention, help requests, rejections and
// the generated listing.
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tagsmith {
namespace {

// Deliberately not in alphabetical order: the listing sorts.
constexpr optionDef kDefs[] = {
    {"o", "output"},
    {"i", "input"},
    {"pem", "label"},
};

parsedArgs parse(const std::vector<std::string_view>& args) { return parseOptions(kDefs, args); }

TEST(Options, Convention) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view o, i, pem;
    std::vector<std::string_view> positional;
  };
  const Case cases[] = {
      {{}, "", "", "", {}},
      {{"-i", "in.txt"}, "", "in.txt", "", {}},
      {{"--i", "in.txt", "--pem=CERTIFICATE"}, "", "in.txt", "CERTIFICATE", {}},
      {{"-o=out.der"}, "out.der", "", "", {}},
      {{"-o=a=b"}, "a=b", "", "", {}},  // only the first "=" splits
      {{"-o=x", "-o="}, "", "", "", {}},  // "=" with nothing gives empty
      {{"-o", ""}, "", "", "", {}},
      {{"-o", "-x"}, "-x", "", "", {}},  // a value may begin with a dash
      {{"-o", "--"}, "--", "", "", {}},
      {{"-pem", "-h"}, "", "", "-h", {}},
      {{"-i", "a", "-i", "b", "--i=c"}, "", "c", "", {}},  // the last one wins
      {{"extra"}, "", "", "", {"extra"}},
      {{"-i", "a", "extra", "-o", "b"}, "", "a", "", {"extra", "-o", "b"}},
      {{"-"}, "", "", "", {"-"}},  // a lone dash is not an option
      {{"-i=a", "-", "-o=b"}, "", "a", "", {"-", "-o=b"}},
      {{"--", "-x"}, "", "", "", {"-x"}},  // "--" is consumed and ends options
      {{"-o=a", "--", "--", "-h"}, "a", "", "", {"--", "-h"}},
      {{"", "-i=a"}, "", "", "", {"", "-i=a"}},
  };
  for (const Case& c : cases) {
    std::string label;
    for (std::string_view a : c.args) label.append(" [").append(a).append("]");
    parsedArgs r = parse(c.args);
    ASSERT_EQ(r.Outcome, parseOutcome::parsed) << label << ": " << r.Message;
    ASSERT_EQ(r.Values.size(), 3u);
    EXPECT_EQ(r.Values[0], c.o) << label;
    EXPECT_EQ(r.Values[1], c.i) << label;
    EXPECT_EQ(r.Values[2], c.pem) << label;
    EXPECT_EQ(r.Positional, c.positional) << label;
  }
}

TEST(Options, HelpAndRejections) {
  struct Case {
    std::vector<std::string_view> args;
    parseOutcome outcome;
    std::string message;
  };
  const Case cases[] = {
      {{"-h"}, parseOutcome::help, ""},
      {{"--h"}, parseOutcome::help, ""},
      {{"-help"}, parseOutcome::help, ""},
      {{"--help"}, parseOutcome::help, ""},
      {{"-help=yes"}, parseOutcome::help, ""},
      {{"-i", "a", "-h", "-x"}, parseOutcome::help, ""},  // the first problem decides
      {{"-x"}, parseOutcome::rejected, "unknown option: -x"},
      {{"--x=1"}, parseOutcome::rejected, "unknown option: -x"},
      {{"-x", "-h"}, parseOutcome::rejected, "unknown option: -x"},
      {{"-I"}, parseOutcome::rejected, "unknown option: -I"},
      {{"-hh"}, parseOutcome::rejected, "unknown option: -hh"},
      {{"-pe", "x"}, parseOutcome::rejected, "unknown option: -pe"},
      {{"-o"}, parseOutcome::rejected, "option needs an argument: -o"},
      {{"-i", "a", "--pem"}, parseOutcome::rejected, "option needs an argument: -pem"},
      {{"---x"}, parseOutcome::rejected, "bad option syntax: ---x"},
      {{"---"}, parseOutcome::rejected, "bad option syntax: ---"},
      {{"-=x"}, parseOutcome::rejected, "bad option syntax: -=x"},
      {{"--=x"}, parseOutcome::rejected, "bad option syntax: --=x"},
      {{"-="}, parseOutcome::rejected, "bad option syntax: -="},
  };
  for (const Case& c : cases) {
    std::string label;
    for (std::string_view a : c.args) label.append(" [").append(a).append("]");
    parsedArgs r = parse(c.args);
    EXPECT_EQ(r.Outcome, c.outcome) << label;
    EXPECT_EQ(r.Message, c.message) << label;
  }
}

TEST(Options, DefinedHelpNameIsAnOrdinaryOption) {
  constexpr optionDef defs[] = {{"h", "host"}};
  const std::vector<std::string_view> args = {"-h", "example"};
  parsedArgs r = parseOptions(defs, args);
  ASSERT_EQ(r.Outcome, parseOutcome::parsed);
  EXPECT_EQ(r.Values[0], "example");
}

TEST(Options, FlagsTakeNoValue) {
  constexpr optionDef defs[] = {{"o", "output"}, {"text", "also text", true}};
  struct Case {
    std::vector<std::string_view> args;
    std::string_view o, text;
    std::vector<std::string_view> positional;
  };
  const Case cases[] = {
      {{"-text"}, "", "true", {}},
      {{"--text", "-o", "x"}, "x", "true", {}},
      {{"-text", "x"}, "", "true", {"x"}},  // the next argument is not its value
      {{"-o", "-text"}, "-text", "", {}},   // but a value of an option before it
  };
  for (const Case& c : cases) {
    parsedArgs r = parseOptions(defs, c.args);
    ASSERT_EQ(r.Outcome, parseOutcome::parsed) << r.Message;
    EXPECT_EQ(r.Values[0], c.o);
    EXPECT_EQ(r.Values[1], c.text);
    EXPECT_EQ(r.Positional, c.positional);
  }
  const std::vector<std::string_view> withValue = {"-text=yes"};
  parsedArgs r = parseOptions(defs, withValue);
  EXPECT_EQ(r.Outcome, parseOutcome::rejected);
  EXPECT_EQ(r.Message, "option takes no value: -text");
  EXPECT_EQ(optionListing(defs), "  -o string\n    \toutput\n  -text\n    \talso text\n");
}

TEST(Options, ListingAndUsage) {
  const std::string listing =
      "  -i string\n"
      "    \tinput\n"
      "  -o string\n"
      "    \toutput\n"
      "  -pem string\n"
      "    \tlabel\n";
  EXPECT_EQ(optionListing(kDefs), listing);
  EXPECT_EQ(parserUsage("./bin/tool", kDefs), "Usage of ./bin/tool:\n" + listing);
}

}  // namespace
}  // namespace tagsmith
