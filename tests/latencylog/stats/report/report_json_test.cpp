/*
 * Writes a small set of figures as JSON and looks for expected fragments in the text. JSONOf runs
 * the writer into a buffer and returns a copy; the table of cases calls it while it is being
 * built, so the loop merely searches finished strings. The search ignores the order of fragments,
 * but those that begin with a newline also fix where a line starts.
 */
#include <gtest/gtest.h>

#include <string>

#include "figures_fixture.h"
#include "latencylog/stats/report/report.h"

namespace latencylog {
namespace {

std::string JSONOf(const RunFigures& run, const RunFigures* baseline, const ReportOptions& options,
                   const GateOutcomes& gates) {
  TextBuffer out;
  WriteReportJSON(&run, baseline, nullptr, options, gates, out);
  return std::string(out.view());
}

TEST(ReportJSON, FormatsEachFigureOfTheRecordAsMembers) {
  const RunFigures run = SmallRunFigures(), judged = SmallRunFigures(true);
  RunFigures points = SmallRunFigures();
  // Confidence is cleared in the figures here and in the options below, which gives "confidence":
  // null and a document without an _interval member.
  points.confidence.reset();
  const ReportOptions confident{
      {*ParsePercentile("50"), *ParsePercentile("99")}, std::nullopt, run.confidence, false, std::nullopt};
  ReportOptions asPoints = confident;
  asPoints.confidence.reset();
  // The closing brace is left off because the second case goes on with intervals and changes
  // inside the same object.
  const std::string endToEnd =
      R"("end_to_end": {"count": 3, "missing": 0, "negative": 0, "min": 1000, "mean": 2000, "p50": 2000, )"
      R"("p99": 3000, "max": 3000)";
  struct Case {
    const char* name;
    std::string json;
    std::vector<std::string> members;  // each somewhere in the document
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"points",
       JSONOf(points, nullptr, asPoints, {{"end_to_end.p99>1us"}, {}}),
       {R"({"confidence": null, "inputs": ["run.jsonl"], "messages": 3, "start": null, "labels": {}, )"
        R"("percentiles": [50, 99],)",
        "\n      " + endToEnd + "}}",
        R"("slowest": [{"message_type": "chat", "message_id": 7, "from": "a", "to": "b", "end_to_end": 3000, )"
        R"("largest_stage": "a_processing", "largest_share": 0.3333333333333333, "unknown_share": 0}])",
        R"("clock": {"messages": 3, "min_gap": -250, "negative_gaps": 1,)"
        "\n     "
        R"("segments": [], "steps": []},)"
        "\n    "
        R"("series": null,)"
        "\n    "
        R"("tail": null}],)",
        "\n \"failed\": [\"end_to_end.p99\\u003e1us\"]}\n"},
       {"_interval", "undecided", "baseline"}},
      {"intervals and changes",
       JSONOf(judged, &run, confident, {{}, {"end_to_end.p50>+1%"}}),
       {R"({"confidence": 95, )",
        endToEnd + R"(, "p50_interval": [1000, 3000], "p50_change": {"percent": 100, )"
                   R"("interval": [0, 500], "significant": false}, "p99_interval": [3000, null], )"
                   R"("p99_change": {"percent": 100, "interval": [50, null], "significant": true}})",
        "\n \"baseline\": {\"inputs\": [\"run.jsonl\"]",
        endToEnd + R"(, "p50_interval": [1000, 3000], "p99_interval": [3000, null]}})",
        "\n \"failed\": [], \"undecided\": [\"end_to_end.p50\\u003e+1%\"]}\n"},
       {}},
  };
  for (const Case& c : cases) {
    for (const std::string& member : c.members)
      EXPECT_NE(c.json.find(member), std::string::npos) << c.name << ": " << member;
    for (const std::string& member : c.absent)
      EXPECT_EQ(c.json.find(member), std::string::npos) << c.name << ": " << member;
  }
}

}  // namespace
}  // namespace latencylog
