// latency-stats run the way a user runs it: the report, exit statuses and the
// one line each bad input or command line gets.

#include <gtest/gtest.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "compress.h"
#include "run_tool.h"
#include "temp_dir.h"

namespace {

const std::string kExamples = EXAMPLES_DIR;
const std::string kGolden = GOLDEN_DIR;

// The tool runs inside `dir`, so bare names in `args` and the files it writes lie there. Paths in
// `options` are different: the child opens them before it changes directory, which is why the
// tests below build them with dir.Join or give absolute ones.
ToolRun Stats(const TempDir& dir, const std::vector<std::string>& args, const RunOptions& options = {}) {
  return RunProgram(LATENCY_STATS_PATH, dir.path(), args, options);
}

// The examples' summary file in `dir`, as latency-summary writes it.
void SummarizeExamples(const TempDir& dir) {
  const ToolRun run = RunTool(dir.path(), {"-input", kExamples + "/node-a.jsonl", "-input", kExamples + "/node-b.jsonl",
                                           "-output", "summary.jsonl"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
}

TEST(LatencyStats, ReportsTheExamplesAsTheGoldenTableAndJSON) {
  TempDir dir;
  SummarizeExamples(dir);
  const ToolRun table = Stats(dir, {"summary.jsonl"});
  EXPECT_EQ(table.exitStatus, 0) << table.err;
  EXPECT_EQ(table.err, "");
  EXPECT_EQ(table.out, ReadFile(kGolden + "/examples-stats.txt"));
  // Walks the table line by line: the condition sets `end` to the next newline before the body
  // reads it, and the loop stops when no newline is left.
  for (std::size_t start = 0, end; (end = table.out.find('\n', start)) != std::string::npos; start = end + 1) {
    // A sentence each, which a terminal wraps.
    if (table.out.compare(start, 10, "over time:") == 0 || table.out.compare(start, 7, "clocks:") == 0) continue;
    std::size_t columns = 0;
    // Counts characters rather than bytes: a UTF-8 continuation byte has the form 10xxxxxx, which
    // the mask 0xC0 turns into 0x80, and is left out. The two bytes of "µ" (C2 B5) so count as one
    // column. The cast matters because plain char may be signed.
    for (std::size_t i = start; i < end; ++i) columns += (static_cast<unsigned char>(table.out[i]) & 0xC0) != 0x80;
    EXPECT_LE(columns, 120u) << table.out.substr(start, end - start);
  }

  // The next test runs these same options with -confidence off and derives its expected text from
  // the same golden file, so a change to the options here has to be made there too.
  const ToolRun json = Stats(dir, {"-json", "-by", "message_type", "-top", "2", "summary.jsonl"});
  EXPECT_EQ(json.exitStatus, 0) << json.err;
  EXPECT_EQ(json.out, ReadFile(kGolden + "/examples-stats.json"));
}

// -confidence off gives the report of points: no change in parentheses, and
// the JSON without intervals, saying "confidence": null.
TEST(LatencyStats, ConfidenceOffReportsPointsWithoutIntervals) {
  TempDir dir;
  SummarizeExamples(dir);
  // A run against itself has a change of 0% in each column, so the two tables can differ only in
  // how they present a change: plain, or in parentheses where the confidence of both runs covers
  // it.
  const ToolRun table = Stats(dir, {"-confidence", "off", "-baseline", "summary.jsonl", "summary.jsonl"});
  const ToolRun judged = Stats(dir, {"-baseline", "summary.jsonl", "summary.jsonl"});
  ASSERT_EQ(table.exitStatus, 0);
  EXPECT_EQ(table.out.find("changes in parentheses"), std::string::npos);
  EXPECT_EQ(table.out.find("(0%)"), std::string::npos);
  EXPECT_NE(judged.out.find("\nchanges in parentheses are within the 95% confidence of both runs\n"),
            std::string::npos);
  // Four values cannot tell a change of a percentile from noise; a change of the mean or max is a fact.
  EXPECT_NE(
      judged.out.find("  change                  0%      0%       0%       0%       0%     (0%)     (0%)     (0%)     "
                      "(0%)       0%\n"),
      std::string::npos)
      << judged.out;

  // At 95%, the third of five values bounds p90 from below, and nothing bounds it from above.
  const ToolRun intervals = Stats(dir, {"-intervals", "summary.jsonl"});
  // The expected bounds fit a binomial count with 2.5% at each end. All five values lie above p50
  // with a chance of 1/32, or 3.1%, so even the smallest cannot bound it. At most two of five lie
  // below p90 with a chance of 0.9%, so the third value, 150 µs, bounds it; at most three would be
  // 8.1%, too much for the fourth.
  EXPECT_NE(
      intervals.out.find("\na_processing               5       1        0 40.00 µs 177.0 µs 150.0 µs      420.0 µs"
                         "      420.0 µs      420.0 µs 420.0 µs\n  interval                                       "
                         "                 [-, -] [150.0 µs, -] [180.0 µs, -] [420.0 µs, -]\n"),
      std::string::npos)
      << intervals.out;

  const ToolRun points =
      Stats(dir, {"-json", "-confidence", "off", "-by", "message_type", "-top", "2", "summary.jsonl"});
  // The golden document without its intervals, its confidence and its undecided gates.
  std::string expected = ReadFile(kGolden + "/examples-stats.json");
  // Cuts each percentile's interval member out of the golden text. The pattern includes the
  // opening bracket, so "drift_interval_ppb": null is not touched. The search goes on from the
  // place of the cut, since the text after it has moved up.
  for (std::size_t at = expected.find("_interval\": ["); at != std::string::npos;
       at = expected.find("_interval\": [", at)) {
    // Steps back from the middle of the key to the comma before it, then erases through the
    // closing bracket: `"p50": 7, "p50_interval": [5, 9], "p90"` becomes `"p50": 7, "p90"`. Taking
    // the comma along keeps the rest well formed.
    at = expected.rfind(", \"p", at);
    expected.erase(at, expected.find(']', at) + 1 - at);
  }
  const std::string confident = "{\"confidence\": 95, ", undecided = ", \"undecided\": []}\n";
  // The two edits below cut by length, from the front and from the back, so they are right only if
  // the golden document begins and ends with exactly these texts.
  ASSERT_TRUE(expected.starts_with(confident) && expected.ends_with(undecided));
  expected = "{\"confidence\": null, " + expected.substr(confident.size());
  expected.replace(expected.size() - undecided.size(), undecided.size(), "}\n");
  // And its drifts as points, where too few windows bound them: all messages' five gaps then say
  // the path changed, and chat's three a drift.
  const std::string few = "\"drift_ppb\": null, \"drift_interval_ppb\": null, \"path_changed\": false";
  for (const auto& [bound, point] : {std::pair{"888000",
                                               "\"drift_ppb\": null, \"drift_interval_ppb\": null, "
                                               "\"path_changed\": true"},
                                     std::pair{"839000",
                                               "\"drift_ppb\": 400000, \"drift_interval_ppb\": null, "
                                               "\"path_changed\": false"}}) {
    // Several gaps may read the same up to this point; the offset bound that follows tells them
    // apart. It is part of the search but not of the replacement, which covers only the length of
    // `few` and so leaves the bound in place.
    const std::size_t at = expected.find(few + ", \"offset_bound_start\": " + bound);
    ASSERT_NE(at, std::string::npos) << bound;
    expected.replace(at, few.size(), point);
  }
  EXPECT_EQ(points.out, expected);
}

TEST(LatencyStats, RawLogsCompressedSummariesAndSummaryFilesAgree) {
  TempDir dir;
  SummarizeExamples(dir);
  // The same bytes under another name and compressed, so a difference between the two reports
  // after their inputs could come only from the reading.
  dir.Write("summary.jsonl.zst", Zstd(ReadFile(dir.Join("summary.jsonl"))));
  const ToolRun fromSummary = Stats(dir, {"-json", "summary.jsonl"});
  const ToolRun fromZstd = Stats(dir, {"-json", "summary.jsonl.zst"});
  const ToolRun fromRaw =
      Stats(dir, {"-json", "-input", kExamples + "/node-a.jsonl", "-input", kExamples + "/node-b.jsonl"});
  ASSERT_EQ(fromRaw.exitStatus, 0) << fromRaw.err;
  // The inputs are named ahead of the first "messages" member and differ between the runs, so the
  // comparison starts there. If a report had no such member, find would give npos and substr would
  // throw, which fails the test as well.
  const auto withoutInputs = [](const std::string& json) { return json.substr(json.find("\"messages\"")); };
  EXPECT_EQ(withoutInputs(fromSummary.out), withoutInputs(fromRaw.out));
  EXPECT_EQ(fromSummary.out.substr(fromSummary.out.find("\"messages\"")),
            fromZstd.out.substr(fromZstd.out.find("\"messages\"")));
  // This is the name latency-summary writes to when it is given no -output, as the next test
  // relies on. SummarizeExamples chose another name, so a file here could come only from the
  // -input run.
  EXPECT_FALSE(FileExists(dir.Join("latency-summary.jsonl")));  // -input writes nothing
}

// The run report's size follows stages and groups, not messages.
TEST(LatencyStats, TheHTMLReportStaysSmall) {
  TempDir dir;
  const std::string generate =
      std::string(GENERATOR_PATH) + " -messages 4000 -files 2 -seed 3 -output-dir " + dir.Join("raw");
  ASSERT_EQ(std::system(generate.c_str()), 0);
  // No -output is given, so the summary goes to latency-summary.jsonl in the working directory,
  // which the next run reads.
  const ToolRun summary = RunTool(dir.path(), {"-input", "raw/raw-0.jsonl", "-input", "raw/raw-1.jsonl"});
  ASSERT_EQ(summary.exitStatus, 0) << summary.err;
  // Nothing here has made the directory `out`: the tool has to create it for the page. Grouping by
  // type and route gives the page many sections, which makes the limit on its size worth checking.
  const ToolRun stats = Stats(dir, {"-html", "out/report.html", "-by", "message_type,route", "latency-summary.jsonl"});
  ASSERT_EQ(stats.exitStatus, 0) << stats.err;
  const std::string page = ReadFile(dir.Join("out/report.html"));
  // The limit is 1 MiB, 1,048,576 bytes, for a run of 4,000 messages.
  EXPECT_LT(page.size(), std::size_t{1} << 20);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  // "</html>\n" is 8 bytes long, so its last occurrence must start 8 bytes before the end: the
  // page is complete and nothing follows it.
  EXPECT_EQ(page.rfind("</html>\n"), page.size() - 8);
}

TEST(LatencyStats, ThresholdsExitWithStatusThreeOrFourAfterTheReport) {
  TempDir dir;
  SummarizeExamples(dir);
  struct Case {
    std::vector<std::string> args;
    int exitStatus;
    std::string err;
  };
  // Three gates with different fates when judged as points: p99 is above its limit, a_queue's
  // maximum of 190 µs is far below 1 s and so gives no line, and p50 is judged against the
  // baseline, which is the run itself.
  const std::vector<std::string> gates = {"-fail", "end_to_end.p99>5ms",  "-fail",     "a_queue.max>1s",
                                          "-fail", "end_to_end.p50>=+0%", "-baseline", "summary.jsonl"};
  // Puts the summary file last, after both lists of options, because the tool refuses an option
  // that follows a file.
  const auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    a.push_back("summary.jsonl");
    return a;
  };
  // The relative gate crosses as a point because +0.0% satisfies >= +0%. In the third case one
  // gate is crossed and another undecided: both get their line, and status 3 wins over 4. In the
  // last case 9.870 ms is below 10 ms, so the gate is held, with status 0 and nothing on standard
  // error.
  for (const Case& c : {
           // As points: crossed.
           Case{with({"-confidence", "off"}, gates), 3,
                "threshold crossed: end_to_end.p99 = 9.870 ms > 5ms\n"
                "threshold crossed: end_to_end.p50 = 1.900 ms, +0.0% against the baseline's 1.900 ms >= +0%\n"},
           // Four values cannot tell either way.
           Case{with({}, gates), 4,
                "threshold undecided: end_to_end.p99 at least 2.130 ms at 95% confidence (4 values), threshold 5ms\n"
                "threshold undecided: end_to_end.p50 unbounded against the baseline at 95% confidence (4 and 4 "
                "values), threshold +0%\n"},
           // A fact of the run crosses whatever the percentiles cannot tell.
           Case{with({"-fail", "a_queue.max>100us"}, {"-fail", "end_to_end.p99>10ms"}), 3,
                "threshold crossed: a_queue.max = 190.0 µs > 100us\n"
                "threshold undecided: end_to_end.p99 at least 2.130 ms at 95% confidence (4 values), threshold 10ms\n"},
           Case{with({"-confidence", "off", "-fail", "end_to_end.p99>10ms"}, {}), 0, ""},
       }) {
    const ToolRun run = Stats(dir, c.args);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << c.args[1];
    // The report has to be there whatever the gates decide. It counts six messages although the
    // gates speak of 4 values, since not every message has an end-to-end latency.
    EXPECT_NE(run.out.find("all messages: 6 messages"), std::string::npos);
    EXPECT_EQ(run.err, c.err);
  }
}

// On a run of 20,000 messages a gate on p99 is held, crossed or undecided as
// its threshold lies above, below or inside the 95% interval of p99.
TEST(LatencyStats, APercentileGateJudgesItsInterval) {
  TempDir dir;
  // The seed fixes the generated messages, but the test does not depend on particular figures: it
  // reads the interval from a first run and builds its thresholds around it.
  const std::string generate = std::string(GENERATOR_PATH) + " -messages 20000 -seed 21 -output-dir " + dir.Join("raw");
  ASSERT_EQ(std::system(generate.c_str()), 0);
  const std::vector<std::string> input = {"-input", "raw/raw-0.jsonl", "-input", "raw/raw-1.jsonl"};
  std::vector<std::string> args = {"-json"};
  args.insert(args.end(), input.begin(), input.end());
  const ToolRun json = Stats(dir, args);
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  simdjson::dom::parser parser;
  // The first group is that of all messages, which is also what a gate judges.
  simdjson::dom::element endToEnd = parser.parse(json.out)["groups"].at(0)["stages"]["end_to_end"];
  const int64_t lower = int64_t(endToEnd["p99_interval"].at(0)), upper = int64_t(endToEnd["p99_interval"].at(1));
  // The bounds must differ for the middle case below: with lower < upper the halved sum is at
  // least `lower` and less than `upper`, so part of the interval lies above that threshold and
  // part does not.
  ASSERT_LT(lower, upper);
  struct Case {
    std::string gate;
    int exitStatus;
    std::string start;
  };
  // With an interval of 100 to 200 ns the gates read >99, >200, >150, <201 and <=99. The whole
  // interval satisfies >99 and <201, so these are crossed. No value in it satisfies >200 or <=99,
  // so these are held. Only >150 splits it and is undecided. The thresholds sit right at the
  // bounds, so a comparison that is off by one would show.
  for (const Case& c :
       {Case{"end_to_end.p99>" + std::to_string(lower - 1) + "ns", 3, "threshold crossed: end_to_end.p99 = "},
        Case{"end_to_end.p99>" + std::to_string(upper) + "ns", 0, ""},
        Case{"end_to_end.p99>" + std::to_string((lower + upper) / 2) + "ns", 4,
             "threshold undecided: end_to_end.p99 between "},
        Case{"end_to_end.p99<" + std::to_string(upper + 1) + "ns", 3, "threshold crossed: "},
        Case{"end_to_end.p99<=" + std::to_string(lower - 1) + "ns", 0, ""}}) {
    std::vector<std::string> gated = {"-fail", c.gate};
    gated.insert(gated.end(), input.begin(), input.end());
    const ToolRun run = Stats(dir, gated);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << c.gate << "\n" << run.err;
    EXPECT_TRUE(run.err.starts_with(c.start)) << run.err;
    // A gate that is held prints no line, so there is a confidence to look for only when the
    // status is not 0.
    if (c.exitStatus != 0) {
      EXPECT_NE(run.err.find(" at 95% confidence ("), std::string::npos) << run.err;
    }
  }
}

TEST(LatencyStats, BadInputsGetOneLineAndStatusOne) {
  TempDir dir;
  SummarizeExamples(dir);
  dir.Write("not-json.jsonl", ReadFile(dir.Join("summary.jsonl")) + "{\"message_type\":\n");
  // The id is a string here, where the summary format has a number; the rest of the line has the
  // expected types.
  dir.Write("wrong-type.jsonl",
            "{\"message_type\":\"chat\",\"message_id\":\"7\",\"from\":\"a\",\"to\":\"b\",\"timestamps\":{}}\n");
  dir.Write("empty.jsonl", "");
  const std::string summary = ReadFile(dir.Join("summary.jsonl"));
  // The same messages in a file of its own: the tool must notice the repeat by the messages, as
  // neither name nor file is the same.
  dir.Write("copy.jsonl", summary);
  // Some cases below name an input as the page to write. They use this copy, so that the examples
  // themselves are not at stake.
  dir.Write("raw.jsonl", ReadFile(kExamples + "/node-a.jsonl"));
  // Clocks 2^64 ns apart: latency-summary's latencies wrap, and latency-stats' own gap cannot be had.
  const std::string far =
      "-9223372036854775808 less A's latest 9223372036854775807 does not fit a signed 64-bit integer";
  dir.Write("far-clocks.jsonl", summary +
                                    R"({"message_type":"z","message_id":1,"from":"a","to":"b","timestamps":{)"
                                    R"("A_TX_SOFTWARE":9223372036854775807,"B_RX_HARDWARE":-9223372036854775808}})"
                                    "\n");
  // Builds one raw log line of a message that is the same in each call but for its event and time.
  // The time is passed as text because the lowest 64-bit value cannot be written directly as a
  // signed integer literal in C++.
  const auto rawEvent = [](std::string_view event, std::string_view ts) {
    return R"({"ts_unix_nano":)" + std::string(ts) + R"(,"event":")" + std::string(event) +
           R"(","message_type":"z","message_id":1,"from":"a","to":"b"})" + "\n";
  };
  // The two files hold one side each of the same message, so the impossible gap appears only once
  // both are read and joined. That is why the error speaks of folding and names the message
  // instead of a line.
  dir.Write("far-a.jsonl", rawEvent("A_TX_SOFTWARE", "9223372036854775807"));
  dir.Write("far-b.jsonl", rawEvent("B_RX_HARDWARE", "-9223372036854775808"));
  const std::string read = "latency-stats: read summary file ";
  const std::string overInput = " is also an input; choose another -html\n";
  ASSERT_EQ(::mkdir(dir.Join("history").c_str(), 0755), 0);
  const std::string report = Stats(dir, {"-json", "summary.jsonl"}).out;
  // A report in the history folder gives the cases below something to lose: one names this very
  // file as its output, another a new .json file beside it, reached by a roundabout path.
  dir.Write("history/r0.json", report);
  const std::string inHistory = " is in history history, which reads a file ending in .json as a run's report; ";
  // Each case is a command line and the start of the one line it must produce. The first argument
  // labels a failure, so a case needs at least one.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"not-json.jsonl"}, read + "not-json.jsonl: line 7: not valid JSON ("},
      {{"wrong-type.jsonl"}, read + "wrong-type.jsonl: line 1: \"message_id\" must be an unsigned integer\n"},
      {{"empty.jsonl"}, read + "empty.jsonl: no summaries in it\n"},
      {{kExamples + "/node-a.jsonl"},
       read + kExamples +
           "/node-a.jsonl: line 1: \"timestamps\" is missing: not a summary file (raw logs go with -input)\n"},
      {{"missing.jsonl"}, "latency-stats: open summary file missing.jsonl: No such file or directory\n"},
      {{"-html", "summary.jsonl/report.html", "summary.jsonl"},
       "latency-stats: create report dir for summary.jsonl/report.html: mkdir summary.jsonl: Not a "
       "directory\n"},
      {{"-html", "summary.jsonl", "summary.jsonl"}, "latency-stats: -html page summary.jsonl" + overInput},
      {{"-html", "./summary.jsonl", "-baseline", "summary.jsonl", "copy.jsonl"},
       "latency-stats: -html page ./summary.jsonl" + overInput},
      {{"-html", "raw.jsonl", "-input", "raw.jsonl"}, "latency-stats: -html page raw.jsonl" + overInput},
      {{"-openmetrics", "summary.jsonl", "summary.jsonl"},
       "latency-stats: -openmetrics file summary.jsonl is also an input; choose another -openmetrics\n"},
      {{"-hdr-log", "summary.jsonl", "summary.jsonl"},
       "latency-stats: -hdr-log file summary.jsonl is also an input; choose another -hdr-log\n"},
      {{"-history", "history", "-openmetrics", "history/r0.json", "summary.jsonl"},
       "latency-stats: -openmetrics file history/r0.json" + inHistory + "choose another -openmetrics\n"},
      {{"-history", "history", "-html", "./history/../history/new.json", "summary.jsonl"},
       "latency-stats: -html page ./history/../history/new.json" + inHistory + "choose another -html\n"},
      {{"far-clocks.jsonl"}, read + "far-clocks.jsonl: line 7: B's earliest timestamp " + far + "\n"},
      {{"summary.jsonl", "copy.jsonl"},
       read + "copy.jsonl: line 1: message chat #1 node-a -> node-b was read before, at summary.jsonl line 1: "
              "latency-summary writes each message once\n"},
      {{"-input", "far-a.jsonl", "-input", "far-b.jsonl"},
       "latency-stats: fold raw logs: message z #1 a -> b: B's earliest timestamp " + far + "\n"},
  };
  for (const auto& [args, line] : cases) {
    const ToolRun run = Stats(dir, args);
    EXPECT_EQ(run.exitStatus, 1) << args[0];
    // Nothing may reach standard output before the input is known to be good, so that a reader of
    // the output cannot take part of a report for a whole one.
    EXPECT_EQ(run.out, "") << args[0];
    // Only the start is compared, because the JSON parser's own reason follows the opening bracket
    // in the first case. The count of newlines below then makes sure that whatever follows stays
    // on the same line.
    EXPECT_EQ(run.err.substr(0, line.size()), line) << args[0];
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  // Looked at after all the cases, several of which named these files as outputs: each must still
  // hold what it held before.
  EXPECT_EQ(ReadFile(dir.Join("summary.jsonl")), summary);
  EXPECT_EQ(ReadFile(dir.Join("raw.jsonl")), ReadFile(kExamples + "/node-a.jsonl"));
  EXPECT_EQ(ReadFile(dir.Join("history/r0.json")), report);
  // The baseline is a run of its own: it may be the run itself.
  EXPECT_EQ(Stats(dir, {"-baseline", "summary.jsonl", "summary.jsonl"}).exitStatus, 0);
}

// "-" is standard input, read once and named so wherever the run speaks of it.
TEST(LatencyStats, ADashReadsStandardInput) {
  TempDir dir;
  SummarizeExamples(dir);
  RunOptions piped;
  piped.stdinPath = dir.Join("summary.jsonl");
  // Both runs read the same bytes, once by name and once through standard input, so their reports
  // may differ only in the first line.
  const ToolRun file = Stats(dir, {"summary.jsonl"}), standardInput = Stats(dir, {"-"}, piped);
  ASSERT_EQ(standardInput.exitStatus, 0) << standardInput.err;
  const std::string header = "latency-stats: 6 messages from summary.jsonl\n";
  ASSERT_TRUE(file.out.starts_with(header));
  EXPECT_EQ(standardInput.out, "latency-stats: 6 messages from standard input\n" + file.out.substr(header.size()));
  dir.Write("bad.jsonl", "{\"message_type\": 1}\n");
  // The options are used again with another file behind standard input; RunProgram opens it anew
  // for each run.
  piped.stdinPath = dir.Join("bad.jsonl");
  const ToolRun bad = Stats(dir, {"-"}, piped);
  EXPECT_EQ(bad.exitStatus, 1);
  EXPECT_EQ(bad.err, "latency-stats: read summary file standard input: line 1: \"message_type\" must be a string\n");
  // Two uses of "-" would need the stream twice. That is a mistake in the command line whatever
  // the data holds, so the status is 2, although the file behind it is also bad and would give 1.
  const ToolRun twice = Stats(dir, {"-baseline", "-", "-"}, piped);
  EXPECT_EQ(twice.exitStatus, 2);
  EXPECT_TRUE(
      twice.err.starts_with("standard input (-) can be read once: give it as one summary file or one -baseline\n"))
      << twice.err;
}

TEST(LatencyStats, BadCommandLinesExitWithStatusTwo) {
  TempDir dir;
  SummarizeExamples(dir);
  // The link's target is relative and so is looked up from the link's own directory. The cases
  // through it show that a file is recognised as the same by what it is and not by how its name is
  // spelled.
  ASSERT_EQ(::symlink("summary.jsonl", dir.Join("link.jsonl").c_str()), 0);
  const std::string twice = " is the same file as summary.jsonl: give each file once, or its messages count twice";
  // The ending shared by each refusal of a label's key or form. A key given twice has its own text
  // and does not use it.
  const std::string badKey =
      ": KEY=VALUE, the key a letter or _ then letters, digits or _ (not __ first, and none of message_type, route, "
      "stage, quantile, percentile, segment)";
  // Each case is a command line and the first line of standard error in full. Some name files such
  // as a.jsonl that do not exist here: the answer must still be status 2, which shows that the
  // command line is judged before inputs are opened, as a missing file would give status 1.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"summary.jsonl", "summary.jsonl"}, "summary file summary.jsonl" + twice},
      {{"summary.jsonl", "-", "./link.jsonl"}, "summary file ./link.jsonl" + twice},
      {{"-baseline", "summary.jsonl", "-baseline", "link.jsonl", "summary.jsonl"}, "-baseline link.jsonl" + twice},
      {{}, "at least one summary file, or -input with a raw log, is required"},
      {{"-input", "raw.jsonl", "summary.jsonl"}, "give summary files or -input raw logs, not both"},
      {{"-percentiles", "50,0", "summary.jsonl"},
       "malformed -percentiles 50,0: each must be a number above 0 and at most 100"},
      {{"-percentiles", "50,50.0", "summary.jsonl"}, "malformed -percentiles 50,50.0: p50 is given twice"},
      {{"-by", "sender", "summary.jsonl"}, "malformed -by sender: use message_type, route or message_type,route"},
      {{"-top", "-1", "summary.jsonl"}, "malformed -top -1: a whole number from 0 to 1000000"},
      {{"-unit", "min", "summary.jsonl"}, "malformed -unit min: use ns, us, ms or s"},
      {{"-threads", "0", "summary.jsonl"}, "malformed -threads 0: a whole number from 1 to 1024"},
      {{"-threads", "+2", "summary.jsonl"}, "malformed -threads +2: a whole number from 1 to 1024"},
      {{"-threads", "99999999999999999999", "summary.jsonl"},
       "malformed -threads 99999999999999999999: a whole number from 1 to 1024"},
      {{"-fail", "end_to_end.p99>5", "summary.jsonl"},
       "malformed -fail end_to_end.p99>5: a duration threshold needs a unit: ns, us, ms or s (5ms)"},
      {{"-fail", "a_queue.p50>+10%", "summary.jsonl"},
       "-fail a_queue.p50>+10% is relative: give the earlier run with -baseline, or earlier runs with -history"},
      {{"-history", ".", "-baseline", "summary.jsonl", "summary.jsonl"},
       "give -baseline or -history, not both: a history judges this run by its own levels"},
      {{"-history", ".", "-confidence", "off", "summary.jsonl"},
       "-history needs a confidence: a change is told from the runs' scatter at one"},
      {{"-history", ".", "-fail", "a_queue.max>+10%", "summary.jsonl"},
       "-fail a_queue.max>+10% is relative to a history, which follows p50, p90, p99, p99.9 and mean"},
      {{"-history", ".", "-fail", "a_queue.p50>1ms"},
       "-fail a_queue.p50>1ms judges this run: give its summary files after the options"},
      {{"-history", ""}, "option needs a value that is not empty: -history"},
      {{"-openmetrics", "", "summary.jsonl"}, "option needs a value that is not empty: -openmetrics"},
      {{"-history", ".", "-openmetrics", "m.txt"},
       "-openmetrics writes this run's figures: give its summary files after the options"},
      {{"-history", ".", "-hdr-log", "h.log"},
       "-hdr-log writes this run's figures: give its summary files after the options"},
      {{"-hdr-digits", "0", "summary.jsonl"}, "malformed -hdr-digits 0: a whole number from 1 to 5"},
      {{"-hdr-digits", "6", "summary.jsonl"}, "malformed -hdr-digits 6: a whole number from 1 to 5"},
      {{"-hdr-digits", "abc", "summary.jsonl"}, "malformed -hdr-digits abc: a whole number from 1 to 5"},
      {{"-tail", "100", "summary.jsonl"}, "malformed -tail 100: a percentile above 0 and below 100, or off"},
      {{"-tail", "on", "summary.jsonl"}, "malformed -tail on: a percentile above 0 and below 100, or off"},
      {{"-tail", "", "summary.jsonl"}, "option needs a value that is not empty: -tail"},
      {{"-label", "commit", "summary.jsonl"}, "malformed -label commit" + badKey},
      {{"-label", "9x=1", "summary.jsonl"}, "malformed -label 9x=1" + badKey},
      {{"-label", "__name__=x", "summary.jsonl"}, "malformed -label __name__=x" + badKey},
      {{"-label", "stage=x", "summary.jsonl"}, "malformed -label stage=x" + badKey},
      {{"-label", "a=1", "-label", "a=2", "summary.jsonl"}, "malformed -label a=2: a is given twice"},
      {{"-history", ".", "-label", "a=1"}, "-label names this run: give its summary files after the options"},
      {{"-min-change", "5%", "summary.jsonl"},
       "-min-change is the least change a history reports: give earlier runs with -history"},
      {{"-history", ".", "-min-change", "100%"},
       "malformed -min-change 100%: a percentage from 0 and below 100, such as 2%"},
      {{"-every", "1s", "-input", "a.jsonl"}, "-every is of -follow: give -follow to watch raw logs as they grow"},
      {{"-follow", "summary.jsonl"},
       "-follow reads raw logs as they are written: give them with -input (a summary file is written whole, at the "
       "end of latency-summary)"},
      {{"-follow", "-history", ".", "-input", "a.jsonl"},
       "-follow does not yet judge against -history or -baseline: give its final -json report to them afterwards"},
      {{"-follow", "-grace", "0s", "-input", "a.jsonl"},
       "malformed -grace 0s: a duration above 0, such as 2s or 500ms"},
      {{"-follow", "-idle", "soon", "-input", "a.jsonl"},
       "malformed -idle soon: a duration above 0, such as 2s or 500ms"},
      {{"-html", "x", "-openmetrics", "x", "summary.jsonl"},
       "-openmetrics x is the same file as -html x: give each output a file of its own"},
      {{"-html", "summary.html", "-hdr-log", dir.Join("summary.html"), "summary.jsonl"},
       "-hdr-log " + dir.Join("summary.html") +
           " is the same file as -html summary.html: give each output a file of its own"},
      {{"-hdr-log", "", "summary.jsonl"}, "option needs a value that is not empty: -hdr-log"},
      {{"-fail", "end_to_end.p99>-1ms", "summary.jsonl"},
       "malformed -fail end_to_end.p99>-1ms: the threshold -1ms is negative: thresholds are 0 or more"},
      {{"-fail", "end_to_end.p99>99999999999s", "summary.jsonl"},
       "malformed -fail end_to_end.p99>99999999999s: the threshold 99999999999s is out of range (at most "
       "9223372036.854775807s)"},
      {{"-fail", "end_to_end.p99>1.5ns", "summary.jsonl"},
       "malformed -fail end_to_end.p99>1.5ns: the threshold 1.5ns is not a whole number of ns"},
      {{"-fail", "end_to_end.count<-1", "summary.jsonl"},
       "malformed -fail end_to_end.count<-1: the threshold -1 is negative: thresholds are 0 or more"},
      {{"-baseline", "summary.jsonl", "-fail", "a_queue.p50>+-10%", "summary.jsonl"},
       "malformed -fail a_queue.p50>+-10%: a relative threshold has one sign: +10% or -10%"},
      {{"-json=maybe", "summary.jsonl"}, "invalid boolean value maybe for -json"},
      {{"-html", "", "summary.jsonl"}, "option needs a value that is not empty: -html"},
      {{"-window=", "summary.jsonl"}, "option needs a value that is not empty: -window"},
      {{"-by", "", "summary.jsonl"}, "option needs a value that is not empty: -by"},
      {{"-unit", "", "summary.jsonl"}, "option needs a value that is not empty: -unit"},
      {{"summary.jsonl", "-by", "route"}, "option -by after the summary files: give options first"},
      {{"summary.jsonl", "--top=3"}, "option --top=3 after the summary files: give options first"},
  };
  // The expected problem labels a failure here, and not the first argument, since one of the cases
  // has no arguments at all.
  for (const auto& [args, problem] : cases) {
    const ToolRun run = Stats(dir, args);
    EXPECT_EQ(run.exitStatus, 2) << problem;
    EXPECT_EQ(run.out, "");
    // One character more than the problem is compared, so the line has to end there; a message
    // that merely begins this way would not pass. The usage text comes after it.
    EXPECT_EQ(run.err.substr(0, problem.size() + 1), problem + "\n");
    EXPECT_NE(run.err.find("Usage of "), std::string::npos);
  }
  // Standard output's file too: the page put in its place would leave the report in a file unlinked.
  RunOptions intoReport;
  // The child opens this path in full while -html names it relative to the working directory. The
  // two texts differ, so the tool can find the clash only by comparing the files.
  intoReport.stdoutPath = dir.Join("r.json");
  const ToolRun overOutput = Stats(dir, {"-json", "-html", "r.json", "summary.jsonl"}, intoReport);
  EXPECT_EQ(overOutput.exitStatus, 2);
  EXPECT_TRUE(overOutput.err.starts_with(
      "-html r.json is the same file as standard output: give each output a file of its own\n"))
      << overOutput.err;
  const ToolRun version = Stats(dir, {"-version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.out, "latency-stats 1.0.0\n");
}

// A report that could not be written is a failure, never a success.
TEST(LatencyStats, AStandardOutputThatFailsIsOneLineAndStatusOne) {
  TempDir dir;
  SummarizeExamples(dir);
  // Two ways to fail: with descriptor 1 closed a write is refused with EBADF, and /dev/full
  // accepts the open but answers a write with ENOSPC. The expected lines end in the system's texts
  // for these errors.
  RunOptions closed, full;
  closed.closedStdout = true;
  full.stdoutPath = "/dev/full";
  const std::pair<RunOptions, std::string> outputs[] = {
      {closed, "latency-stats: write standard output: Bad file descriptor\n"},
      {full, "latency-stats: write standard output: No space left on device\n"},
  };
  for (const auto& [output, line] : outputs) {
    // The table, the JSON and a table with a page beside it must all report the failure. The last
    // matters because the page can be written without trouble while the report is lost.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"summary.jsonl"},
                                                 {"-json", "summary.jsonl"},
                                                 {"-html", "page.html", "summary.jsonl"}}) {
      const ToolRun run = Stats(dir, args, output);
      EXPECT_EQ(run.exitStatus, 1) << line;
      // Compared in full, so the error appears once and nothing else is printed with it.
      EXPECT_EQ(run.err, line);
    }
  }
}

// Texts from the logs cannot move the cursor, clear the screen or forge a row,
// nor put characters HTML does not allow on the page.
TEST(LatencyStats, TheTableAndThePageShowControlCharactersAsEscapes) {
  TempDir dir;
  const std::string summary =
      R"({"message_type":"\u001b[2J","message_id":1,"from":"a\r\nFAKE LINE\u0007","to":"b\u009b\u2028\u007f\u202e",)"
      R"("timestamps":{"A_APP_PREP_BEGIN":1,"B_PERSIST_END":5},"end_to_end_latency_ns":4})"
      "\n";
  dir.Write("summary.jsonl", summary);
  const ToolRun run = Stats(dir, {"-by", "message_type,route", "-html", "page.html", "summary.jsonl"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::string page = ReadFile(dir.Join("page.html"));
  // The longer byte groups are the UTF-8 forms of U+009B, U+2028 and U+202E. A newline cannot be
  // searched for alone, as the output has its own, so the last entry looks for one right before
  // FAKE: a name that managed to begin a row.
  for (const char* raw : {"\x1b", "\r", "\x07", "\xC2\x9B", "\xE2\x80\xA8", "\x7F", "\xE2\x80\xAE", "\nFAKE"}) {
    // PrintToString keeps a failure message readable: it shows the control character as an escape
    // instead of sending it to the terminal.
    EXPECT_EQ(run.out.find(raw), std::string::npos) << "raw " << testing::PrintToString(std::string(raw));
    EXPECT_EQ(page.find(raw), std::string::npos) << "raw on the page " << testing::PrintToString(std::string(raw));
  }
  EXPECT_NE(page.find("a\\r\\nFAKE LINE\\x07 -&gt; b\\u009b\\u2028\\x7f\\u202e"), std::string::npos);
  EXPECT_NE(run.out.find("message types: \\x1b[2J 1\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\\x1b[2J #1 a\\r\\nFAKE LINE\\x07 -> b\\u009b\\u2028\\x7f\\u202e"), std::string::npos)
      << run.out;
  EXPECT_NE(
      run.out.find("message type \\x1b[2J, route a\\r\\nFAKE LINE\\x07 -> b\\u009b\\u2028\\x7f\\u202e: 1 message"),
      std::string::npos);
  // JSON escapes them already, as it always has.
  const ToolRun json = Stats(dir, {"-json", "summary.jsonl"});
  EXPECT_NE(json.out.find(R"("from": "a\r\nFAKE LINE\u0007")"), std::string::npos) << json.out;
}

// Counts without overlap, since each search starts after the piece just found: "aa" is in "aaaa"
// twice. The piece must not be empty, or the search would stay where it is and not end.
std::size_t CountOf(const std::string& text, std::string_view piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
  return count;
}

// However many groups, the page draws a fixed number and lists a fixed number more.
TEST(LatencyStats, ThePageStaysBoundedWhateverTheNumberOfGroups) {
  constexpr int kRoutes = 100000;
  TempDir dir;
  std::string summary;
  // The id is 1 throughout, yet these are different messages, as the sender is part of what
  // identifies one. Each route therefore holds exactly one message.
  for (int i = 0; i < kRoutes; ++i) {
    const std::string e2e = std::to_string(1000 + i % 977);
    summary += R"({"message_type":"chat","message_id":1,"from":"a-)" + std::to_string(i) +
               R"(","to":"b","timestamps":{"A_APP_PREP_BEGIN":1},"end_to_end_latency_ns":)" + e2e + "}\n";
  }
  dir.Write("summary.jsonl", summary);
  // The table for 100,000 routes would be large and is not what this test looks at, so it is
  // thrown away; the page has its own file.
  RunOptions quiet;
  quiet.stdoutPath = "/dev/null";
  const ToolRun run = Stats(dir, {"-by", "route", "-html", "page.html", "summary.jsonl"}, quiet);
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::string page = ReadFile(dir.Join("page.html"));
  // 2 MiB for 100,000 groups leaves about 21 bytes for each, less than a table row takes, so a
  // page that listed them all could not pass.
  EXPECT_LT(page.size(), 2u << 20);
  EXPECT_EQ(CountOf(page, "<section class=\"group\">"), 1u + 24u);  // all messages, then the largest 24
  EXPECT_EQ(CountOf(page, "<tr><td>route a-"), 1000u);
  // The figures follow from the limits: 100,000 routes less the 24 drawn leaves 99,976, and less
  // the 1,000 listed leaves 98,976.
  EXPECT_NE(page.find("99,976 more groups, drawn above only the 24 largest; the 1,000 largest of them listed here, "
                      "98,976 left out."),
            std::string::npos);
}

// The JSON lists only the windows that hold messages, so that however narrow
// the windows and however many the groups, each group costs a few KB.
TEST(LatencyStats, TheJSONStaysBoundedWhateverTheWindowsAndGroups) {
  constexpr int kRoutes = 400;
  TempDir dir;
  std::string summary;
  // Message i is stamped i ms after the first, so with windows of 1 ms each falls in a window of
  // its own, and each route has one message in one of 400 windows. Listing them all would take 401
  // groups of 400 windows, or 160,400 entries.
  for (int i = 0; i < kRoutes; ++i) {
    summary += R"({"message_type":"chat","message_id":1,"from":"a-)" + std::to_string(i) +
               R"(","to":"b","timestamps":{"A_APP_PREP_BEGIN":)" + std::to_string(int64_t{i} * 1'000'000) +
               R"(},"end_to_end_latency_ns":1000})" + "\n";
  }
  dir.Write("summary.jsonl", summary);
  RunOptions bounded;  // a whole listing of every window would be about 100 MB
  bounded.stdoutPath = dir.Join("report.json");
  // 16 MiB. A report that grows past it ends the child by SIGXFSZ, which RunProgram turns into a
  // status above 128, so the test fails early instead of filling the disk.
  bounded.fileSizeLimit = 16 << 20;
  const ToolRun alone = Stats(dir, {"-window", "1ms", "-json", "summary.jsonl"}, bounded);
  ASSERT_EQ(alone.exitStatus, 0) << alone.err;
  // Read before the next run, which writes to the same file. This size stands for the part that
  // does not depend on the grouping.
  const std::size_t allMessages = ReadFile(dir.Join("report.json")).size();
  const ToolRun grouped = Stats(dir, {"-window", "1ms", "-by", "route", "-json", "summary.jsonl"}, bounded);
  ASSERT_EQ(grouped.exitStatus, 0) << grouped.err;
  const std::string report = ReadFile(dir.Join("report.json"));
  // Allows each route 4 KiB on top of the ungrouped report, 1,638,400 bytes for all 400.
  EXPECT_LT(report.size(), allMessages + kRoutes * 4096);
  EXPECT_EQ(CountOf(report, "{\"index\": "), 2u * kRoutes);  // each message's window in all messages and its route
}

// A run's labels in its report, on every OpenMetrics sample, in the
// HdrHistogram log's header, and wherever the history names the run.
TEST(LatencyStats, LabelsSayWhichBuildARunWasWhereverItIsShown) {
  TempDir dir;
  SummarizeExamples(dir);
  ASSERT_EQ(::mkdir(dir.Join("nightly").c_str(), 0755), 0);
  // The second value holds a real ESC byte; the hex escape stops at "i", which is not a hex digit.
  // Each output below must show that byte in the way its own format allows.
  const std::vector<std::string> labels = {"-label", "commit=3f2a1c9", "-label", "branch=ma\x1bin"};
  std::vector<std::string> args = labels;
  for (const char* output : {"-json", "-openmetrics", "run.prom", "-hdr-log", "run.hlog", "summary.jsonl"}) {
    args.push_back(output);
  }
  const ToolRun json = Stats(dir, args);
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  EXPECT_NE(json.out.find("\"start\": 1797465600000000000, \"labels\": {\"commit\": \"3f2a1c9\", \"branch\": "
                          "\"ma\\u001bin\"}, \"percentiles\""),
            std::string::npos)
      << json.out.substr(0, 300);
  const std::string metrics = ReadFile(dir.Join("run.prom"));
  // The doubled backslash is in the file itself: the byte is first shown as the text \x1b, and the
  // format then requires a backslash in a label value to be escaped. The HdrHistogram header below
  // has the same text with a single backslash.
  EXPECT_NE(metrics.find("latency_messages{commit=\"3f2a1c9\",branch=\"ma\\\\x1bin\"} 6\n"), std::string::npos);
  EXPECT_NE(metrics.find("{stage=\"end_to_end\",quantile=\"0.99\",commit=\"3f2a1c9\",branch="), std::string::npos);
  EXPECT_NE(ReadFile(dir.Join("run.hlog")).find("\n#[Labels: commit=3f2a1c9, branch=ma\\x1bin]\n"), std::string::npos);
  // The report becomes the only run of the history, so the labels found below must have been read
  // back from the JSON.
  dir.Write("nightly/a.json", json.out);
  const ToolRun history = Stats(dir, {"-history", "nightly", "-html", "history.html"});
  EXPECT_NE(history.out.find("run 1 (commit=3f2a1c9, branch=ma\\x1bin)"), std::string::npos) << history.out;
  // Each run's dot says which run it is on hover.
  EXPECT_NE(ReadFile(dir.Join("history.html")).find("<title>run 1 (commit=3f2a1c9, branch=ma\\x1bin) at "),
            std::string::npos);
  const ToolRun historyJSON = Stats(dir, {"-json", "-history", "nightly"});
  EXPECT_NE(historyJSON.out.find("\"labels\": {\"commit\": \"3f2a1c9\", \"branch\": \"ma\\u001bin\"}}]"),
            std::string::npos)
      << historyJSON.out;
}

// A run read twice, a report copied or this run's own report in the folder,
// counts once, said in one line naming both; runs of one start say that the
// file names order them.
TEST(LatencyStats, AHistoryCountsEachRunOnceAndSaysWhenRunsShareAStart) {
  TempDir dir;
  SummarizeExamples(dir);
  ASSERT_EQ(::mkdir(dir.Join("nightly").c_str(), 0755), 0);
  const std::string report = Stats(dir, {"-json", "summary.jsonl"}).out;
  dir.Write("nightly/a.json", report);
  dir.Write("nightly/b.json", report);
  const ToolRun copied = Stats(dir, {"-history", "nightly"});
  EXPECT_EQ(copied.exitStatus, 0) << copied.err;
  // Of two equal reports b.json is the one that stays and a.json the one that is dropped, and the
  // history line must then name b.json too.
  EXPECT_EQ(copied.err,
            "latency-stats: a.json is the same run as b.json (one start, the same figures): counted once\n");
  EXPECT_NE(copied.out.find("\nhistory: 1 run, from run 1 (b.json) at "), std::string::npos) << copied.out;
  // Now the run being judged has the same start and figures as both files. It is the one kept, so
  // the history still counts a single run and calls it "this run".
  const ToolRun again = Stats(dir, {"-history", "nightly", "summary.jsonl"});
  EXPECT_NE(again.err.find("latency-stats: b.json is the same run as this run (one start, the same figures)"),
            std::string::npos)
      << again.err;
  EXPECT_NE(again.out.find("\nhistory: 1 run, from run 1 (this run) at "), std::string::npos) << again.out;

  std::string other = report;  // the same start, another figure
  // `"mean": ` is 8 characters long, so this replaces the first digit of the first mean and keeps
  // the JSON valid. One figure is enough to make it another run, while the start stays equal.
  other.replace(other.find("\"mean\": ") + 8, 1, "9");
  // Takes the place of the earlier b.json. With a.json unchanged, the folder now holds two runs
  // that share a start, so neither is dropped and the file names have to order them.
  dir.Write("nightly/b.json", other);
  const ToolRun shared = Stats(dir, {"-history", "nightly"});
  EXPECT_EQ(shared.err, "");
  EXPECT_NE(shared.out.find("; 2 runs share a start with another and are ordered among them by file name\n"),
            std::string::npos)
      << shared.out;
}

// A slow message without one stage and with another below 0 (clocks apart):
// the page's grey remainder is what the table says is without a stage value.
TEST(LatencyStats, ThePageAndTheTableGiveASlowMessageOneUnknownShare) {
  TempDir dir;
  dir.Write("unknown.jsonl",
            R"({"message_type":"m","message_id":1,"from":"a","to":"b","timestamps":{"A_APP_PREP_BEGIN":1000},)"
            R"("a_processing_latency_ns":-500,"a_b_transport_propagation_b_queue_latency_ns":1000,)"
            R"("b_processing_latency_ns":1000,"end_to_end_latency_ns":3000})"
            "\n");
  // The known stages add up to -500 + 1000 + 1000 = 1500 ns of the 3000 ns end to end, which
  // leaves 1500 ns, or 50.0%, unexplained. Leaving out the negative stage would give 1000 ns and
  // 33.3%, so table and page agree only if both count it.
  const ToolRun run = Stats(dir, {"-html", "page.html", "unknown.jsonl"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("; 50.0% without a stage value"), std::string::npos) << run.out;
  const std::string page = ReadFile(dir.Join("page.html"));
  EXPECT_NE(page.find("title=\"Unknown / missing: 1.500 µs, 50.0% without a stage value\""), std::string::npos);
}

}  // namespace

// Every output the same whatever the number of threads, on generated runs of
// both kinds (a summary of 3,000 messages spans several chunks) and on the
// examples; the run given twice, a bad line, read the same too.
TEST(LatencyStats, EveryOutputIsTheSameOnAnyNumberOfThreads) {
  TempDir dir;
  SummarizeExamples(dir);
  std::vector<std::string> summaries = {"summary.jsonl"};
  for (const char* adversarial : {"no", "yes"}) {
    const std::string raw = dir.Join(std::string("raw-") + adversarial);
    const std::string generate = std::string(GENERATOR_PATH) + " -messages 3000 -files 2 -seed 11 -adversarial " +
                                 adversarial + " -output-dir " + raw;
    ASSERT_EQ(std::system(generate.c_str()), 0);
    const std::string summary = std::string(adversarial) + ".jsonl";
    const ToolRun run =
        RunTool(dir.path(), {"-input", raw + "/raw-0.jsonl", "-input", raw + "/raw-1.jsonl", "-output", summary});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    summaries.push_back(summary);
  }
  const std::string yes = ReadFile(dir.Join("yes.jsonl"));
  // The cut is made at a byte and not at a line end, so the inserted text may land inside a line.
  // Either way the fault lies in the middle of the file, far from where the first of several
  // threads begins.
  dir.Write("bad.jsonl", yes.substr(0, yes.size() / 2) + "{\"message_type\":1}\n" + yes.substr(yes.size() / 2));
  // The last two thirds of the same run: read after yes.jsonl, its whole lines repeat messages
  // that were already seen.
  dir.Write("twice.jsonl", yes.substr(yes.size() / 3));
  // Together these reach the table, the JSON, the page, both metric formats, a gate over windows
  // and a baseline.
  const std::vector<std::vector<std::string>> commands = {
      {"-by", "message_type,route", "-html", "page.html", "-fail", "end_to_end.p99/10ms>1ms"},
      {"-json", "-by", "route", "-window", "5ms", "-baseline", "summary.jsonl"},
      {"-by", "route", "-openmetrics", "metrics.prom", "-hdr-log", "log.hlog"},
  };
  for (const std::string& summary : summaries) {
    for (const std::vector<std::string>& options : commands) {
      // The thread count stands at index 1 because the loop below overwrites it there; whatever is
      // added has to come after it.
      std::vector<std::string> args = {"-threads", "1"};
      args.insert(args.end(), options.begin(), options.end());
      args.push_back(summary);
      const ToolRun one = Stats(dir, args);
      const std::vector<std::string> files = {"page.html", "metrics.prom", "log.hlog"};
      std::vector<std::string> written;
      // Read into memory now, because the runs below write to the same names. A file that the
      // current command does not write simply stays as it was, and so compares equal.
      for (const std::string& file : files) written.push_back(ReadFile(dir.Join(file)));
      for (const char* threads : {"2", "3", "8"}) {
        args[1] = threads;
        const ToolRun many = Stats(dir, args);
        EXPECT_EQ(many.exitStatus, one.exitStatus) << summary << " " << threads;
        // The texts are compared inside EXPECT_TRUE rather than with EXPECT_EQ, so that a
        // difference does not print two whole reports.
        EXPECT_TRUE(many.out == one.out && many.err == one.err) << summary << " on " << threads << " threads";
        for (std::size_t f = 0; f < files.size(); ++f) {
          EXPECT_TRUE(ReadFile(dir.Join(files[f])) == written[f]) << files[f] << " of " << summary << " on " << threads;
        }
      }
    }
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"yes.jsonl", "bad.jsonl"}, std::vector<std::string>{"yes.jsonl", "twice.jsonl"}}) {
    const ToolRun one = Stats(dir, {"-threads", "1", args[0], args[1]});
    EXPECT_EQ(one.exitStatus, 1);
    // With several threads a later fault may be met before an earlier one, or two in one go. The
    // message must still be the one that a single thread gives, down to its line number.
    for (const char* threads : {"2", "8"}) EXPECT_EQ(Stats(dir, {"-threads", threads, args[0], args[1]}).err, one.err);
  }
}

// A generated run's raw logs in dir/raw, the generator given `flags`.
void GenerateRaw(const TempDir& dir, const std::string& flags) {
  // The shell discards what the generator prints. The ASSERT below leaves only this helper, so
  // callers wrap it in ASSERT_NO_FATAL_FAILURE to stop before they use logs that are not there.
  const std::string generate =
      std::string(GENERATOR_PATH) + " " + flags + " -output-dir " + dir.Join("raw") + " > /dev/null";
  ASSERT_EQ(std::system(generate.c_str()), 0);
}

// latency-stats -json with `outputs` then `args`, its report kept as dir/report.json for a reader to compare with.
void WriteReportJSON(const TempDir& dir, const std::vector<std::string>& outputs,
                     const std::vector<std::string>& args) {
  // The order matters: `args` ends with the input files, and the tool takes no option after a
  // summary file, so -json and the output options go first.
  std::vector<std::string> all = {"-json"};
  all.insert(all.end(), outputs.begin(), outputs.end());
  all.insert(all.end(), args.begin(), args.end());
  const ToolRun json = Stats(dir, all);
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  dir.Write("report.json", json.out);
}

// A stalled window, a cost per byte on the wire and a burst with a growing
// queue, each said where it slows a stage: in the table's lines, the JSON's
// member and the page's card; none of it with -tail off.
TEST(LatencyStats, TheTailIsExplainedInTheTableTheJSONAndThePage) {
  TempDir dir;
  // Each flag plants one cause: a stall of 50 ms at 2.5 s in which B's persisting takes ten times
  // longer, 800 ns for each KiB on the wire, and a burst from 3 s on. The expectations below look
  // for each cause at its own stage.
  ASSERT_NO_FATAL_FAILURE(GenerateRaw(
      dir, "-messages 20000 -seed 3 -stall B_PERSIST_END,2.5s,50ms,10 -wire-cost 800 -burst 3s,200ms,50us,50050ns"));
  const std::vector<std::string> raw = {"-input", dir.Join("raw/raw-0.jsonl"), "-input", dir.Join("raw/raw-1.jsonl")};
  // Adds the raw logs to each command. It returns a string, and an ASSERT works only in a function
  // that returns void, so a bad status is recorded with EXPECT and the output is handed on
  // regardless.
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), raw.begin(), raw.end());
    const ToolRun stats = Stats(dir, args);
    EXPECT_EQ(stats.exitStatus, 0) << stats.err;
    return stats.out;
  };
  const std::string table = run({"-top", "0", "-html", "report.html"});
  for (const std::string line :
       {"\nwhy the b_processing tail (194 messages above p99 3.413 ms): window 00:00:02.500 191 of 194 (lift 98.9×)\n",
        "\nsize: transport_b_queue: 976.6 µs + 800.2 ns per KiB (796.7 to 803.7); end_to_end: ",
        "\nload: a_queue grows with load (Spearman 0.53)\n"}) {
    EXPECT_NE(table.find(line), std::string::npos) << line << "\n" << table;
  }
  const std::string page = ReadFile(dir.Join("report.html"));
  EXPECT_NE(page.find("<h3>Why the tail</h3>"), std::string::npos);
  EXPECT_NE(page.find("data-stage=\"b_processing\""), std::string::npos);

  simdjson::dom::parser parser;
  const std::string json = run({"-json", "-top", "0"});
  // The element points into the parser's own document, which the next parse replaces. All reads
  // through `tail` and `stalled` therefore come before the parse in the last line of this test.
  const simdjson::dom::element tail = parser.parse(json)["groups"].at(0)["tail"];
  EXPECT_EQ(int64_t(tail["percentile"]), 99);
  const simdjson::dom::element stalled = tail["stages"]["b_processing"]["explanations"].at(0);
  EXPECT_EQ(std::string_view(stalled["attribute"]), "window");
  // The value is the window's index: 50 windows of 50 ms make 2.5 s, where the stall was planted
  // and what the table writes as 00:00:02.500.
  EXPECT_EQ(int64_t(stalled["value"]), 50);
  EXPECT_TRUE(bool(tail["stages"]["transport_b_queue"]["size"]["stated"]));
  // Within 1% of the planted 800 ns per KiB; the table above shows the same slope as 800.2.
  EXPECT_NEAR(double(tail["stages"]["transport_b_queue"]["size"]["slope_ns_per_kib"]), 800, 8);
  EXPECT_TRUE(bool(tail["stages"]["a_queue"]["load"]["stated"]));
  // The counterpart to the line before: b_processing is slow because of the stall, so a growing
  // load must not be claimed as a cause for it.
  EXPECT_FALSE(bool(tail["stages"]["b_processing"]["load"]["stated"]));

  EXPECT_EQ(run({"-top", "0", "-tail", "off"}).find("why the"), std::string::npos);
  EXPECT_TRUE(parser.parse(run({"-json", "-top", "0", "-tail", "off"}))["groups"].at(0)["tail"].is_null());
}

// A summary whose names hold the control characters a terminal or a reader in
// text mode would act on: CR, NUL, ESC, DEL, a C1 control, U+2028 and U+202E.
const std::string kControlNames =
    R"({"message_type":"c\r\u0000\u001b[1m\u007f\u009b","message_id":2,"from":"a\u2028","to":"\u202eb",)"
    R"("timestamps":{"A_APP_PREP_BEGIN":2000},"a_processing_latency_ns":5})"
    "\n";

// Summaries whose end to end spreads log-uniformly over 10 µs to 10 ms, in one
// window of a second: counts that deflate cannot shrink.
std::string SpreadSummaries(int messages) {
  std::string lines;
  // A fixed start makes the same numbers in each run of the test. It must not be 0, from which the
  // shifts and exclusive ors below would yield only zeros.
  uint64_t state = 88172645463325252u;
  for (int i = 0; i < messages; ++i) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    // The top 53 bits over 2^53 give u from 0 up to but not including 1, and the result is 10^(4 +
    // 3u) ns. So u = 0 gives 10 µs, u = 0.5 about 316 µs, and u near 1 almost 10 ms. Each tenfold
    // range gets about a third of the messages.
    const auto e2e = static_cast<int64_t>(
        std::exp(std::log(1e4) + std::log(1e3) * static_cast<double>(state >> 11) / 9007199254740992.0));
    // Starts on a whole second and adds 100 µs for each message, so the 5,000 used below span half
    // a second and fit one window of 1 s.
    const int64_t t = 1765800000000000000 + int64_t{i} * 100000;
    lines += R"({"message_type":"m","message_id":)" + std::to_string(i) +
             R"(,"from":"a","to":"b","timestamps":{"A_APP_PREP_BEGIN":)" + std::to_string(t) + R"(,"B_PERSIST_END":)" +
             std::to_string(t + e2e) + R"(},"end_to_end_latency_ns":)" + std::to_string(e2e) + "}\n";
  }
  return lines;
}

// The HdrHistogram log as hdr-histogram-js decodes it, each histogram's
// count and percentiles held to the JSON's windows: of a drifting generated
// run by route at 3 digits, of the examples by type and route at 2, of names
// a tag must escape, and of counts that do not compress at every digit count.
TEST(LatencyStats, HdrHistogramLogIsDecodedByAnIndependentReaderAndAgreesWithTheJSON) {
  const std::string checker = std::string(FORMATS_DIR) + "/check_hdr_log.mjs";
  // Looks for the package from the checker's own directory, since that is where the script will
  // find it; node alone being installed is not enough.
  if (!HasReader("node -e \"require.resolve('hdr-histogram-js', {paths: ['" + std::string(FORMATS_DIR) + "']})\"")) {
    GTEST_SKIP() << "node or hdr-histogram-js missing: make test installs them";
  }
  TempDir dir;
  SummarizeExamples(dir);
  ASSERT_NO_FATAL_FAILURE(GenerateRaw(dir, "-messages 20000 -seed 4 -stall B_PERSIST_END,2s,1s,5"));
  dir.Write("names.jsonl",
            R"({"message_type":"q,b/s %l","message_id":1,"from":"a","to":"bé","timestamps":{"A_APP_PREP_BEGIN":1000},)"
            R"("a_processing_latency_ns":-5,"a_queue_latency_ns":7})"
            "\n" +
                kControlNames);
  dir.Write("spread.jsonl", SpreadSummaries(5000));
  // Each run is paired with the digits its log must have, which the checker is told separately.
  // The first gives no -hdr-digits, so its "3" also holds the tool to its default.
  std::vector<std::pair<std::vector<std::string>, std::string>> runs = {
      {{"-by", "route", "-label", "commit=3f2a1c9", "-input", "raw/raw-0.jsonl", "-input", "raw/raw-1.jsonl"}, "3"},
      {{"-by", "message_type,route", "-hdr-digits", "2", "summary.jsonl"}, "2"}};
  for (const std::string digits : {"1", "2", "3", "4", "5"}) {
    runs.push_back({{"-window", "1s", "-hdr-digits", digits, "spread.jsonl"}, digits});
  }
  runs.push_back({{"-by", "message_type,route", "names.jsonl"}, "3"});  // last: its log is read below
  for (const auto& [args, digits] : runs) {
    ASSERT_NO_FATAL_FAILURE(WriteReportJSON(dir, {"-hdr-log", "out/histograms.hlog"}, args));
    const ToolRun decoded =
        RunProgram("/usr/bin/env", dir.path(), {"node", checker, "out/histograms.hlog", "report.json", digits});
    EXPECT_EQ(decoded.exitStatus, 0) << args.back() << ": " << decoded.err << decoded.out;
    // Only the generated run ends in this argument, so the slower Java reader is started for that
    // log alone.
    if (args.back() != "raw/raw-1.jsonl") continue;
    // The reference log processor reads the untagged histograms, all messages' end to end, with no flag.
    const std::string jar = "/usr/share/java/hdrhistogram.jar";
    // A missing Java reader leaves out just this extra check; the decoding by node has been done
    // and the remaining runs still follow.
    if (!HasReader("/usr/bin/java -version && test -f " + jar)) continue;
    const ToolRun processed =
        RunProgram("/usr/bin/java", dir.path(),
                   {"-cp", jar, "org.HdrHistogram.HistogramLogProcessor", "-i", "out/histograms.hlog"});
    EXPECT_EQ(processed.exitStatus, 0) << processed.err;
    // Looks at the printed text as well as the status, so that an exception the processor reports
    // while still ending normally is noticed too.
    EXPECT_EQ(processed.err.find("Exception"), std::string::npos) << processed.err;
    EXPECT_NE(processed.out.find("Percentile"), std::string::npos) << processed.out;
  }
  const std::string log = ReadFile(dir.Join("out/histograms.hlog"));
  // In a tag the type, the route and the stage are joined by "/", so a slash within a name becomes
  // %2F, and the comma that ends the field becomes %2C. The percent sign itself becomes %25, which
  // keeps the escapes reversible. The é stays as its two UTF-8 bytes.
  EXPECT_NE(log.find("\nTag=q%2Cb%2Fs%20%25l/a%20->%20b\xC3\xA9/a_queue,0.000000000,"), std::string::npos);
  // Controls are escaped byte by byte: U+009B becomes %C2%9B and U+2028 becomes %E2%80%A8. NUL
  // turns into %00, so it cannot cut the line short for a reader that stops at it.
  EXPECT_NE(log.find("\nTag=c%0D%00%1B[1m%7F%C2%9B/a%E2%80%A8%20->%20%E2%80%AEb/a_processing,"), std::string::npos);
}

// The OpenMetrics file as the reference parser reads it, every sample equal to
// the JSON's, and promtool's lint silent: of the examples by group, of a
// drifting generated run, and of names a careless writer would break.
TEST(LatencyStats, OpenMetricsIsReadByTheReferenceParserAndPromtoolAndAgreesWithTheJSON) {
  if (!HasReader("/usr/bin/python3 -c 'import prometheus_client.openmetrics.parser'") ||
      !HasReader("/usr/bin/promtool --version")) {
    GTEST_SKIP() << "python3-prometheus-client or promtool missing: make test installs them";
  }
  TempDir dir;
  SummarizeExamples(dir);
  ASSERT_NO_FATAL_FAILURE(GenerateRaw(dir, "-messages 20000 -seed 3 -drift 20000 -step 2.5s,300us"));
  dir.Write(
      "names.jsonl",
      R"({"message_type":"q\"b\\s\nl","message_id":1,"from":"a","to":"b\u00e9","timestamps":{"A_APP_PREP_BEGIN":1000},)"
      R"("a_processing_latency_ns":-5})"
      "\n" +
          kControlNames);
  // The last run asks for other percentiles, among them 100 and one with decimals, so the names of
  // the quantiles are not tied to the defaults. It stays last because the checks after the loop
  // read the metrics file it leaves.
  const std::vector<std::vector<std::string>> runs = {
      {"-by", "message_type,route", "summary.jsonl"},
      {"-by", "route", "-label", "commit=3f2a1c9", "-input", "raw/raw-0.jsonl", "-input", "raw/raw-1.jsonl"},
      {"-by", "message_type,route", "-percentiles", "50,99.99,100", "names.jsonl"}};
  for (const std::vector<std::string>& args : runs) {
    ASSERT_NO_FATAL_FAILURE(WriteReportJSON(dir, {"-openmetrics", "metrics.txt"}, args));
    const ToolRun parsed =
        RunProgram("/usr/bin/python3", dir.path(),
                   {std::string(FORMATS_DIR) + "/check_openmetrics.py", "metrics.txt", "report.json"});
    EXPECT_EQ(parsed.exitStatus, 0) << args.back() << ": " << parsed.err << parsed.out;
    RunOptions input;
    // promtool's "check metrics" takes the text on standard input and not as a file name.
    input.stdinPath = dir.Join("metrics.txt");
    const ToolRun lint = RunProgram("/usr/bin/promtool", dir.path(), {"check", "metrics"}, input);
    EXPECT_EQ(lint.exitStatus, 0) << lint.err;
    // The linter can give advice on either stream, so both must be silent.
    EXPECT_EQ(lint.out + lint.err, "") << args.back();
  }
  const std::string metrics = ReadFile(dir.Join("metrics.txt"));
  // The format's own three escapes: quote, backslash and newline. The newline is written as \n
  // with one backslash, because a parser turns it back into the original character.
  EXPECT_NE(metrics.find("message_type=\"q\\\"b\\\\s\\nl\",route=\"a -> b\xC3\xA9\""), std::string::npos);
  // Other controls have no escape in the format. They are first replaced by visible text such as
  // \x00, whose backslash is then doubled, so a parser gets that text and not the control itself.
  EXPECT_NE(metrics.find("message_type=\"c\\\\r\\\\x00\\\\x1b[1m\\\\x7f\\\\u009b\",route=\"a\\\\u2028 -> \\\\u202eb\""),
            std::string::npos);
  // The length is given because the set holds a NUL: built from the bare literal, the string would
  // end there and search for the carriage return alone.
  EXPECT_EQ(metrics.find_first_of(std::string("\r\0\x1b\x7f", 4)), std::string::npos);
}
