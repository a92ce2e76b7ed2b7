// The option parser: the argument convention, help requests, rejections and
// the generated listing.
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tagsmith {
namespace {

// Deliberately not in alphabetical order: the listing sorts.
constexpr OptionDef kDefs[] = {
    {"o", "output"},
    {"i", "input"},
    {"pem", "label"},
};

ParsedArgs parse(const std::vector<std::string_view>& args) { return parseOptions(kDefs, args); }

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
    ParsedArgs r = parse(c.args);
    ASSERT_EQ(r.outcome, ParseOutcome::parsed) << label << ": " << r.message;
    ASSERT_EQ(r.values.size(), 3u);
    EXPECT_EQ(r.values[0], c.o) << label;
    EXPECT_EQ(r.values[1], c.i) << label;
    EXPECT_EQ(r.values[2], c.pem) << label;
    EXPECT_EQ(r.positional, c.positional) << label;
  }
}

TEST(Options, EveryValueIsKeptInOrder) {
  const ParsedArgs r = parse({"-i", "a", "-o=x", "--i=b", "-i", "", "-i", "c"});
  ASSERT_EQ(r.outcome, ParseOutcome::parsed) << r.message;
  ASSERT_EQ(r.every.size(), 3u);
  EXPECT_EQ(r.every[0], (std::vector<std::string_view>{"x"}));
  EXPECT_EQ(r.every[1], (std::vector<std::string_view>{"a", "b", "", "c"}));
  EXPECT_TRUE(r.every[2].empty());
  EXPECT_EQ(r.values[1], "c");
}

TEST(Options, HelpAndRejections) {
  struct Case {
    std::vector<std::string_view> args;
    ParseOutcome outcome;
    std::string message;
  };
  const Case cases[] = {
      {{"-h"}, ParseOutcome::help, ""},
      {{"--h"}, ParseOutcome::help, ""},
      {{"-help"}, ParseOutcome::help, ""},
      {{"--help"}, ParseOutcome::help, ""},
      {{"-help=yes"}, ParseOutcome::help, ""},
      {{"-i", "a", "-h", "-x"}, ParseOutcome::help, ""},  // the first problem decides
      {{"-x"}, ParseOutcome::rejected, "unknown option: -x"},
      {{"--x=1"}, ParseOutcome::rejected, "unknown option: -x"},
      {{"-x", "-h"}, ParseOutcome::rejected, "unknown option: -x"},
      {{"-I"}, ParseOutcome::rejected, "unknown option: -I"},
      {{"-hh"}, ParseOutcome::rejected, "unknown option: -hh"},
      {{"-pe", "x"}, ParseOutcome::rejected, "unknown option: -pe"},
      {{"-o"}, ParseOutcome::rejected, "option needs an argument: -o"},
      {{"-i", "a", "--pem"}, ParseOutcome::rejected, "option needs an argument: -pem"},
      {{"---x"}, ParseOutcome::rejected, "bad option syntax: ---x"},
      {{"---"}, ParseOutcome::rejected, "bad option syntax: ---"},
      {{"-=x"}, ParseOutcome::rejected, "bad option syntax: -=x"},
      {{"--=x"}, ParseOutcome::rejected, "bad option syntax: --=x"},
      {{"-="}, ParseOutcome::rejected, "bad option syntax: -="},
  };
  for (const Case& c : cases) {
    std::string label;
    for (std::string_view a : c.args) label.append(" [").append(a).append("]");
    ParsedArgs r = parse(c.args);
    EXPECT_EQ(r.outcome, c.outcome) << label;
    EXPECT_EQ(r.message, c.message) << label;
  }
}

TEST(Options, DefinedHelpNameIsAnOrdinaryOption) {
  constexpr OptionDef defs[] = {{"h", "host"}};
  const std::vector<std::string_view> args = {"-h", "example"};
  ParsedArgs r = parseOptions(defs, args);
  ASSERT_EQ(r.outcome, ParseOutcome::parsed);
  EXPECT_EQ(r.values[0], "example");
}

TEST(Options, FlagsTakeNoValue) {
  constexpr OptionDef defs[] = {{"o", "output"}, {"text", "also text", true}};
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
    ParsedArgs r = parseOptions(defs, c.args);
    ASSERT_EQ(r.outcome, ParseOutcome::parsed) << r.message;
    EXPECT_EQ(r.values[0], c.o);
    EXPECT_EQ(r.values[1], c.text);
    EXPECT_EQ(r.positional, c.positional);
  }
  const std::vector<std::string_view> withValue = {"-text=yes"};
  ParsedArgs r = parseOptions(defs, withValue);
  EXPECT_EQ(r.outcome, ParseOutcome::rejected);
  EXPECT_EQ(r.message, "option takes no value: -text");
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
