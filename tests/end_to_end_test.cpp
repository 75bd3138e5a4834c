// Runs the built executable the way a user does and checks exit status, log
// lines and the exact bytes of what it leaves on disk.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "run_tool.h"
#include "temp_dir.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kExamples = EXAMPLES_DIR;
const std::string kGolden = GOLDEN_DIR;

std::string Usage() {
  return std::string("Usage of ") + LATENCY_SUMMARY_PATH +
         ":\n"
         "  -input value\n"
         "    \traw latency JSONL file path; can be provided multiple times\n"
         "  -output string\n"
         "    \toutput JSONL file for summarized latency metrics (default \"latency-summary.jsonl\")\n";
}

TEST(EndToEnd, SummarisesTheExamples) {
  TempDir dir;
  const ToolRun run = RunTool(dir.path(), {"-input", kExamples + "/node-a.jsonl", "--input=" + kExamples + "/node-b.jsonl",
                                           "-output", "out/run/summary.jsonl"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(LogMessages(run.err), (Lines{"wrote 6 summarized message records to out/run/summary.jsonl",
                                         "wrote simple latency chart to out/run/summary.html"}));
  EXPECT_EQ(ReadFile(dir.Join("out/run/summary.jsonl")), ReadFile(kGolden + "/examples-summary.jsonl"));
  EXPECT_EQ(ReadFile(dir.Join("out/run/summary.html")), ReadFile(kGolden + "/examples-chart.html"));
}

TEST(EndToEnd, HelpGoesToStandardErrorAndSucceeds) {
  TempDir dir;
  for (const char* help : {"-h", "-help", "--help"}) {
    const ToolRun run = RunTool(dir.path(), {help});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, Usage());
  }
}

TEST(EndToEnd, BadCommandLinesExitWithStatusTwo) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  const Case cases[] = {
      {{"-bogus"}, "undefined option: -bogus"},
      {{"-input", "a.jsonl", "-output"}, "option needs a value: -output"},
      {{"---input", "a.jsonl"}, "malformed option: ---input"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool(dir.path(), c.args);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.err, c.problem + "\n" + Usage());
    EXPECT_FALSE(FileExists(dir.Join("latency-summary.jsonl")));
  }
}

TEST(EndToEnd, InputsWithoutBusinessEventsGiveAnEmptySummary) {
  TempDir dir;
  dir.Write("other.jsonl", "{\"event\":\"NODE_START\"}\nnull\n");
  const ToolRun run = RunTool(dir.path(), {"-input", "other.jsonl"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(LogMessages(run.err), (Lines{"wrote 0 summarized message records to latency-summary.jsonl",
                                         "wrote simple latency chart to latency-summary.html"}));
  EXPECT_EQ(ReadFile(dir.Join("latency-summary.jsonl")), "");
  EXPECT_NE(ReadFile(dir.Join("latency-summary.html")).find("No summarized messages were available"), std::string::npos);
}

TEST(EndToEnd, ParsingStopsAtTheFirstNonOption) {
  TempDir dir;
  dir.Write("a.jsonl", "{\"event\":\"A_TX_SCHED\",\"message_id\":1}\n");
  const ToolRun run = RunTool(dir.path(), {"-input=a.jsonl", "extra", "-input", "missing.jsonl"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(LogMessages(run.err)[0], "wrote 1 summarized message records to latency-summary.jsonl");
}

// Every failure before the summary is written is one time-stamped line and
// exit status 1, and leaves any existing output untouched.
TEST(EndToEnd, FailuresAreOneFatalLine) {
  TempDir dir;
  dir.Write("good.jsonl", "{\"event\":\"A_TX_SCHED\"}\n");
  dir.Write("bad.jsonl", "{\"event\":\"A_TX_SCHED\"}\n[1]\n");
  dir.Write("file", "");
  dir.Write("latency-summary.jsonl", "previous run");
  dir.Write("latency-summary.html", "previous chart");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{}, "at least one -input raw latency log file is required"},
      {{"-output", "x.jsonl"}, "at least one -input raw latency log file is required"},
      {{"-input", "good.jsonl", "-input", "missing.jsonl"},
       "load raw latency logs: latencylog: open raw log missing.jsonl: No such file or directory"},
      {{"-input", "-"}, "load raw latency logs: latencylog: open raw log -: No such file or directory"},
      {{"-input", "bad.jsonl"},
       "load raw latency logs: latencylog: decode event from bad.jsonl: line 2, column 1: expected a JSON object or null"},
      {{"-input", "."}, "load raw latency logs: latencylog: scan raw log .: Is a directory"},
      // An endless line without a line feed: refused once the limit is passed.
      {{"-input", "/dev/zero"},
       "load raw latency logs: latencylog: scan raw log /dev/zero: line 1 is too long (more than 65535 bytes)"},
      {{"-input", "good.jsonl", "-output", "latency-summary.html"},
       "chart path latency-summary.html would overwrite the summary file latency-summary.html; "
       "choose an -output that does not end in \".html\""},
      {{"-input", "missing.jsonl", "-output", "x/.html"},
       "chart path x/.html would overwrite the summary file x/.html; choose an -output that does not end in \".html\""},
      {{"-input", "good.jsonl", "-output", "file/out.jsonl"},
       "write latency summary: latencylog: create summary dir for file/out.jsonl: mkdir file: Not a directory"},
      {{"-input", "good.jsonl", "-output", "/dev/full"},
       "write latency summary: latencylog: flush summary file /dev/full: No space left on device"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool(dir.path(), c.args);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(LogMessages(run.err), Lines{c.message});
    EXPECT_EQ(ReadFile(dir.Join("latency-summary.jsonl")), "previous run");
    EXPECT_EQ(ReadFile(dir.Join("latency-summary.html")), "previous chart");
    EXPECT_FALSE(FileExists(dir.Join("x")));
  }
}

TEST(EndToEnd, ChartFailureKeepsTheWrittenSummary) {
  TempDir dir;
  const std::string input = kExamples + "/node-a.jsonl";
  dir.Write("summary.jsonl", "");
  ASSERT_EQ(::mkdir(dir.Join("summary.html").c_str(), 0755), 0);
  const ToolRun run = RunTool(dir.path(), {"-input", input, "-input", kExamples + "/node-b.jsonl", "-output", "summary.jsonl"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(LogMessages(run.err),
            Lines{"write latency chart: latencylog: open chart file summary.html: Is a directory"});
  EXPECT_EQ(ReadFile(dir.Join("summary.jsonl")), ReadFile(kGolden + "/examples-summary.jsonl"));
}

}  // namespace
