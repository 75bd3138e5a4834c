/*
 * Checks how OptionSet turns argument lists into option values, leftover arguments, help requests
 * and problem texts. Two tables of argument lists go through Parse, which registers one list
 * option and one string option on a fresh OptionSet and gathers what the parser reports into one
 * Parsed. The last test drives OptionSet directly, because it needs the usage text of the same
 * object after a parse.
 */
#include "cli/option_parser.h"

#include <gtest/gtest.h>

namespace {

using cli::OptionSet;

// The leftover views own no characters. They stay valid after Parse returns because the tests pass
// string literals, not temporary strings.
struct Parsed {
  OptionSet::Outcome outcome;
  std::vector<std::string> inputs;
  std::string output;
  std::string problem;
  std::vector<std::string_view> leftover;
};

Parsed Parse(std::vector<std::string_view> args) {
  // The default name must be in place before the option is registered: cases without -output
  // expect this very value back.
  Parsed parsed{OptionSet::Outcome::kParsed, {}, "latency-summary.jsonl", "", {}};
  OptionSet options;
  options.AddStringList("input", &parsed.inputs, "raw latency JSONL file path; can be provided multiple times");
  options.AddString("output", &parsed.output, "output JSONL file for summarized latency metrics");
  parsed.outcome = options.Parse(args, &parsed.problem, &parsed.leftover);
  return parsed;
}

using Outcome = OptionSet::Outcome;
using Inputs = std::vector<std::string>;

TEST(OptionSet, ParsesValuesInEveryForm) {
  struct Case {
    std::vector<std::string_view> args;
    Inputs inputs;
    std::string output;
    std::vector<std::string_view> leftover;
  };
  // A list option appends each value in order, keeping duplicates and commas, while a string
  // option keeps the last value given. The name ends at the first equals sign, so "-output=a=b"
  // yields "a=b". Options end at the first argument that is not one: after "extra", the later
  // "-input" is left over unread. A lone "--" ends them too but is itself dropped, whereas a lone
  // "-" stays in the leftovers.
  const Case cases[] = {
      {{}, {}, "latency-summary.jsonl", {}},
      {{"-input", "a", "--input", "b", "-input=c", "--input=d"}, {"a", "b", "c", "d"}, "latency-summary.jsonl", {}},
      {{"-input", "a,b c", "-input", "a,b c"}, {"a,b c", "a,b c"}, "latency-summary.jsonl", {}},
      {{"-output", "x", "--output=y"}, {}, "y", {}},
      {{"-output=", "-input="}, {""}, "", {}},
      {{"-output=a=b"}, {}, "a=b", {}},
      {{"-output", "-input"}, {}, "-input", {}},  // a value is taken whole, dash or not
      {{"-input=a.jsonl", "extra", "-input", "b.jsonl"},
       {"a.jsonl"},
       "latency-summary.jsonl",
       {"extra", "-input", "b.jsonl"}},
      {{"-input", "a", "--", "-input", "b"}, {"a"}, "latency-summary.jsonl", {"-input", "b"}},
      {{"-input", "a", "--"}, {"a"}, "latency-summary.jsonl", {}},
      {{"-", "-input", "b"}, {}, "latency-summary.jsonl", {"-", "-input", "b"}},
      {{"-input", "-"}, {"-"}, "latency-summary.jsonl", {}},
  };
  for (const Case& c : cases) {
    const Parsed parsed = Parse(c.args);
    EXPECT_EQ(parsed.outcome, Outcome::kParsed) << parsed.problem;
    EXPECT_EQ(parsed.inputs, c.inputs);
    EXPECT_EQ(parsed.output, c.output);
    EXPECT_EQ(parsed.leftover, c.leftover);
  }
}

TEST(OptionSet, RecognisesHelpAndNamesEachProblem) {
  struct Case {
    std::vector<std::string_view> args;
    Outcome outcome;
    std::string problem;
  };
  // Problems show an undefined or valueless option with one dash and without its value, so
  // "--bogus=1" is reported as "-bogus"; a malformed one is quoted whole. Help stops the parse at
  // once, which is why the "-bogus" after "-h" goes unreported.
  const Case cases[] = {
      {{"-h"}, Outcome::kHelpRequested, ""},
      {{"-help"}, Outcome::kHelpRequested, ""},
      {{"--help"}, Outcome::kHelpRequested, ""},
      {{"-input", "a", "-h", "-bogus"}, Outcome::kHelpRequested, ""},
      {{"-bogus"}, Outcome::kFailed, "undefined option: -bogus"},
      {{"--bogus=1"}, Outcome::kFailed, "undefined option: -bogus"},
      {{"-Input", "a"}, Outcome::kFailed, "undefined option: -Input"},
      {{"---input", "a"}, Outcome::kFailed, "malformed option: ---input"},
      {{"-=a"}, Outcome::kFailed, "malformed option: -=a"},
      {{"-output"}, Outcome::kFailed, "option needs a value: -output"},
      {{"-input", "a", "--input"}, Outcome::kFailed, "option needs a value: -input"},
  };
  for (const Case& c : cases) {
    const Parsed parsed = Parse(c.args);
    // Each case here has at least one argument, so args[0] exists; an empty case would need
    // another label.
    EXPECT_EQ(parsed.outcome, c.outcome) << c.args[0];
    EXPECT_EQ(parsed.problem, c.problem);
  }
}

TEST(OptionSet, UsageListsOptionsByNameWithDefaults) {
  std::string output = "latency-summary.jsonl";
  std::vector<std::string> inputs;
  OptionSet options;
  options.AddString("output", &output, "output JSONL file for summarized latency metrics");
  options.AddStringList("input", &inputs, "raw latency JSONL file path; can be provided multiple times");
  std::string problem;
  std::vector<std::string_view> leftover;
  // The parse changes output to "changed" before the usage is built, yet the expected text names
  // the old value: the default is the one held at registration.
  ASSERT_EQ(options.Parse({"-output", "changed"}, &problem, &leftover), Outcome::kParsed);
  EXPECT_EQ(options.Usage("./bin/latency-summary"),
            "Usage of ./bin/latency-summary:\n"
            "  -input value\n"
            "    \traw latency JSONL file path; can be provided multiple times\n"
            "  -output string\n"
            "    \toutput JSONL file for summarized latency metrics (default \"latency-summary.jsonl\")\n");
}

}  // namespace
