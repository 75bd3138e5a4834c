/*
 * Writes report files into a temporary folder, reads them back and checks either the parsed points
 * or the text of the error. ReadRunReport takes a path, a name for messages and a RunPoints to
 * fill; ReadRunReports takes a folder and fills a vector in order of start time. Both return an
 * Error that converts to false on success, so a test asserts that before it looks at the results.
 */
#include "latencylog/stats/read/run_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "latencylog/stats/figures/statistic.h"
#include "temp_dir.h"

namespace latencylog {
namespace {

// A report as -json writes one, cut to what a history reads: all messages, then one group.
constexpr std::string_view kReport =
    R"({"confidence": 95, "inputs": ["s.jsonl"], "messages": 10, "start": 1000, "percentiles": [50, 99],
 "groups": [
  {"messages": 10, "stages": {"a_queue": {"count": 8, "missing": 2, "mean": 70, "p50": 60, "p99": 90,
     "max": 90, "p50_interval": [50, 65], "p99_interval": [80, null]}}},
  {"message_type": "chat", "route": "a -> b", "messages": 4, "stages": {}}],
 "failed": [], "undecided": []}
)";

TEST(RunReport, ReadsEachGroupsFiguresAndIntervals) {
  const TempDir dir;
  RunPoints run;
  ASSERT_FALSE(ReadRunReport(dir.Write("a.json", kReport), "a.json", run));
  EXPECT_EQ(run.file, "a.json");
  EXPECT_EQ(run.start, 1000);
  ASSERT_EQ(run.groups.size(), 2u);
  // The second index picks the figure: 0 is p50, 1 is p90, 2 is p99 and 4 is the mean, whatever
  // percentiles the report lists. A figure the report lacks keeps its slot without a value, so p99
  // is still at 2 here although p90 is absent.
  const auto& queue = run.groups[0].stages[*FindStage("a_queue")];
  EXPECT_EQ(queue[0].value, 60);
  EXPECT_TRUE(queue[0].hasInterval);
  EXPECT_EQ(queue[0].lower, 50);
  EXPECT_EQ(queue[0].upper, 65);
  EXPECT_FALSE(queue[1].value);  // no p90 in this report
  EXPECT_EQ(queue[2].lower, 80);
  EXPECT_FALSE(queue[2].upper);  // unbounded
  EXPECT_EQ(queue[4].value, 70);
  EXPECT_FALSE(queue[4].hasInterval);
  // 2 missing beside a count of 8 is 2 of 10, so 0.2.
  EXPECT_EQ(queue[kIncompleteFigure].value, 0.2);
  EXPECT_EQ(run.groups[1].messageType, "chat");
  EXPECT_EQ(run.groups[1].route, "a -> b");
  EXPECT_FALSE(run.groups[1].stages[0][0].value);
}

// The first group stands outside the loop so that commas fall between groups and not before them;
// an argument of 0 still gives one group.
std::string ManyGroups(std::size_t groups) {
  std::string list = "{\"messages\": 0, \"stages\": {}}";
  for (std::size_t g = 1; g < groups; ++g) list += ", {\"messages\": 0, \"stages\": {}}";
  return list;
}

TEST(RunReport, RefusesWhatIsNoReportInOneLineNamingIt) {
  // The expected texts are prefixes: "not JSON: " leaves the rest of the wording open. The last
  // case holds one group more than kMaxReportGroups.
  const std::pair<std::string, std::string> cases[] = {
      {"", "not JSON: Empty: no JSON found"},
      {"{\"start\": 1,", "not JSON: "},
      {"{\"messages\": 1, \"groups\": []}", "no \"start\": not a report of latency-stats -json from this release on"},
      {"{\"start\": null}", "no \"groups\": not a report of latency-stats -json from this release on"},
      {"{\"start\": \"x\", \"groups\": []}", "\"start\" is not a whole number or null"},
      {"{\"start\": 1, \"groups\": []}", "no groups: not a report"},
      {"{\"start\": 1, \"groups\": [{\"messages\": 1}]}", "group 1: a group without \"messages\" and \"stages\""},
      {"{\"start\": 1, \"groups\": [{\"messages\": 1, \"stages\": {\"end_to_end\": {\"p99\": 1.5}}}]}",
       "group 1: end_to_end: \"p99\" is not a whole number or null"},
      {"{\"start\": 1, \"groups\": [{\"messages\": 1, \"stages\": {\"a_queue\": {\"p50\": 1, \"p50_interval\": "
       "[1]}}}]}",
       "group 1: a_queue: \"p50_interval\" is not a pair of whole numbers or nulls"},
      {"{\"start\": 1, \"groups\": [{\"message_type\": 7, \"messages\": 1, \"stages\": {}}]}",
       "group 1: \"message_type\" is not a string"},
      {"{\"start\": 1, \"groups\": [{\"messages\": 1, \"stages\": {}}]} {}", "not JSON: "},
      {"{\"start\": 1, \"groups\": [" + ManyGroups(kMaxReportGroups + 1) + "]}",
       "more than 100000 groups, which a history does not follow"},
  };
  const TempDir dir;
  for (const auto& [text, problem] : cases) {
    RunPoints run;
    const Error error = ReadRunReport(dir.Write("r.json", text), "r.json", run);
    ASSERT_TRUE(error) << text;
    // rfind with position 0 can match only at the start, so a result of 0 means that the error
    // begins with the expected text.
    EXPECT_EQ(error.text().rfind("read history report r.json: " + problem, 0), 0u) << error.text();
  }
  RunPoints run;
  EXPECT_EQ(ReadRunReport(dir.path(), "dir", run).text(), "read history report dir: not a regular file");
  // Opened without a writer, a FIFO would block for ever before its type is seen.
  ASSERT_EQ(::mkfifo(dir.Join("fifo.json").c_str(), 0600), 0);
  EXPECT_EQ(ReadRunReport(dir.Join("fifo.json"), "fifo.json", run).text(),
            "read history report fifo.json: not a regular file");
}

TEST(RunReport, AFolderIsReadInTimeOrderTiesByName) {
  const TempDir dir;
  const auto report = [](const std::string& start) {
    return "{\"start\": " + start + ", \"groups\": [{\"messages\": 1, \"stages\": {}}]}";
  };
  // Names and times are written out of order: null sorts before 10, and the two reports at 20 fall
  // back to their names, a before b.
  dir.Write("b.json", report("20"));
  dir.Write("a.json", report("20"));
  dir.Write("c.json", report("10"));
  dir.Write("z.json", report("null"));
  // Neither this text nor the next is JSON, so reading either file would fail the whole call.
  dir.Write(".hidden.json", "not read");
  dir.Write("notes.txt", "not read");
  std::vector<RunPoints> runs;
  ASSERT_FALSE(ReadRunReports(dir.path(), runs));
  std::vector<std::string> names;
  for (const RunPoints& run : runs) names.push_back(*run.file);
  EXPECT_EQ(names, (std::vector<std::string>{"z.json", "c.json", "a.json", "b.json"}));
  // One bad report fails the folder. It lacks both "start" and "groups", and "start" is the one
  // named.
  dir.Write("bad.json", "{}");
  EXPECT_EQ(ReadRunReports(dir.path(), runs).text(),
            "read history report " + dir.Join("bad.json") +
                ": no \"start\": not a report of latency-stats -json from this release on");
  EXPECT_EQ(ReadRunReports(dir.Join("none"), runs).text(),
            "open history " + dir.Join("none") + ": No such file or directory");
}

}  // namespace
}  // namespace latencylog
