/*
 * Fills in run figures by hand, renders them through AppendReportHTML into a TextBuffer and
 * searches the page for exact markup. Both tests start from SmallRunFigures and overwrite parts of
 * its first group, so the expected strings mix fixture values with numbers set here. The second
 * test also depends on where pieces stand relative to each other.
 */
#include "latencylog/stats/page/report_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "figures_fixture.h"

namespace latencylog {
namespace {

TEST(ReportPage, DrawsEachCardFromTheFigures) {
  RunFigures run = SmallRunFigures();
  GroupFigures& all = run.groups[0];
  auto drawn = std::make_unique<DrawnFigures>();
  Spectrum& endToEnd = drawn->spectra[kEndToEndStage];
  endToEnd.decades = 2;
  // Flat at 2000 but for the two ends, so the polyline holds only the corners of its steps.
  // Heights are logarithmic: 1000 lies at y 166, 2000 at 166 - 150 * log10(2) = 120.8, 3000 at
  // 94.4.
  endToEnd.samples.assign(kSpectrumSamples, 2000);
  endToEnd.samples.front() = 1000;
  endToEnd.samples.back() = 3000;
  endToEnd.leastPositive = 1000;
  endToEnd.greatest = 3000;
  // Places of p50 and p99 along the axis, as -log10(1 - p): 0.5 gives 0.30103, and 0.99 gives 2,
  // the end of the two decades.
  endToEnd.markers = {0.30103, 2};
  // B processing has 100 of 1000, hence 10.0%. The label takes its threshold and count from the
  // trailing 3000 and 2, and its "1 with every stage" from the second set. Set before the move
  // below, which leaves `drawn` null.
  drawn->shares =
      WhereTheTimeGoes{{3, {300, 300, 300, 100}, {30, 30, 30, 10}}, {1, {2, 0, 0, 0}, {100, 0, 0, 0}}, 3000, 2};
  all.drawn = std::move(drawn);
  const ReportOptions options{
      {*ParsePercentile("50"), *ParsePercentile("99")}, std::nullopt, run.confidence, false, std::nullopt};
  TextBuffer out;
  AppendReportHTML(out, &run, nullptr, options);
  const std::string page(out.view());
  const std::vector<std::string> pieces = {
      "<p class=\"intro\">3 messages from run.jsonl</p>",
      "<div class=\"share\" data-stage=\"b_processing\" style=\"width: 10.0000%; background: #22c55e\" "
      "title=\"B processing: 10.0%\">10.0%</div>",
      "<div class=\"share-label\">2 messages above p99 3.000 µs (1 with every stage)</div>",
      "<tr><td>end_to_end</td><td>3</td><td>0</td><td>0</td><td>1.000 µs</td><td>2.000 µs</td><td>2.000 µs</td>"
      "<td>3.000 µs</td><td>3.000 µs</td></tr>",
      "<div class=\"segment\" style=\"width: 33.3333%; background: #94a3b8\" title=\"1\"></div>",
      "<div class=\"segment\" style=\"width: 33.3333%; background: #3b82f6\" title=\"A processing: 1.000 µs\"></div>",
      "<svg viewBox=\"0 0 360 200\" role=\"img\" aria-label=\"percentile spectrum of end_to_end\">"
      "<rect class=\"plot\" x=\"50\" y=\"16.0\" width=\"296\" height=\"150\" fill=\"#f8fafc\" stroke=\"#d9dfeb\"/>"
      "<line class=\"grid\" x1=\"50.0\" x2=\"346.0\" y1=\"166.0\" y2=\"166.0\" stroke=\"#e6eaf2\"/>"
      "<text class=\"latency\" x=\"44.0\" y=\"169.0\" font-size=\"10\" text-anchor=\"end\" fill=\"#60708a\">1µs</text>",
      "<polyline class=\"current\" fill=\"none\" stroke=\"#172033\" stroke-width=\"2\" stroke-linejoin=\"round\" "
      "points=\"50.0,166.0 53.0,166.0 53.0,120.8 346.0,120.8 346.0,94.4\"/>",
      ">p50<title>p50 2.000 µs, 1.000 µs to 3.000 µs at 95% confidence</title></text>",
      "<p class=\"empty\">No positive values.</p>",
  };
  // Looked up one by one: a miss doesn't stop the rest, and their order on the page isn't checked.
  for (const std::string& piece : pieces) EXPECT_NE(page.find(piece), std::string::npos) << piece;
}

// The card names what the inputs named, escaped, and draws the lift of each explanation as a bar.
TEST(ReportPage, TheTailCardEscapesWhatItNames) {
  RunFigures run = SmallRunFigures();
  run.tail = ParsePercentile("99");
  auto tail = std::make_shared<GroupTail>();
  tail->types = {"<script>"};
  tail->routes = {"a -> b", "c -> d"};
  tail->tested = 3;
  StageTail stage;
  stage.threshold = 2000;
  stage.n = 3;
  stage.t = 1;
  // The smaller lift comes first, so the page has to reorder them. Route 0 holds 2 of the 3 values
  // (66.7%) and the tail's only one (100.0%). Lifts are drawn as given: 6 fills the track, 3 half
  // of it.
  stage.explanations = {{TailAttribute::kMessageType, 0, 1, 1, 0.33, 3, 0.001},
                        {TailAttribute::kRoute, 0, 2, 1, 0.5, 6, 0.001}};
  // Route 1 holds 1 of 3 values and none of the tail. Route 0 is named only in the explanations,
  // yet must appear beside it.
  stage.leading[static_cast<std::size_t>(TailAttribute::kRoute)] = {{TailAttribute::kRoute, 1, 1, 0, 0.33, 0, 1}};
  tail->stages[kEndToEndStage] = stage;
  run.groups[0].tail = tail;
  run.groups[0].drawn = std::make_unique<DrawnFigures>();
  const ReportOptions options{
      {*ParsePercentile("50"), *ParsePercentile("99")}, std::nullopt, run.confidence, false, std::nullopt};
  TextBuffer out;
  AppendReportHTML(out, &run, nullptr, options);
  const std::string page(out.view());
  EXPECT_NE(page.find("<div class=\"curve-title\">why the end_to_end tail (1 message above p99 2.000 µs)</div>"),
            std::string::npos);
  EXPECT_NE(page.find("<div class=\"bar-label\">message type &lt;script&gt;</div>"), std::string::npos) << page;
  // The greatest lift first and filling the track; each value's share of the tail above its share of all.
  const std::size_t route = page.find("style=\"width: 100.0000%; background: #172033\" title=\"lift: 6.0×\"");
  const std::size_t type = page.find("style=\"width: 50.0000%; background: #172033\" title=\"lift: 3.0×\"");
  // npos is the largest size_t, so this also fails when `route` is missing; a missing `type` would
  // pass, hence the next check.
  EXPECT_LT(route, type);
  EXPECT_NE(type, std::string::npos);
  // The route that explains the tail marked, above the one that holds none of it.
  const std::size_t explaining = page.find(
      "route a -&gt; b (goes with the tail)</div><div class=\"bar pair explaining\"><div class=\"segment\" "
      "style=\"width: 100.0000%; background: #172033\" title=\"of the tail: 100.0%\"></div><div class=\"segment\" "
      "style=\"width: 66.6667%; background: #94a3b8\" title=\"of all values: 66.7%\"></div></div>");
  const std::size_t other = page.find(
      "route c -&gt; d</div><div class=\"bar pair\"><div class=\"segment\" style=\"width: 0.0000%; background: "
      "#172033\" title=\"of the tail: 0.0%\"></div><div class=\"segment\" style=\"width: 33.3333%;");
  // As above, only the later position needs its own check against npos.
  EXPECT_LT(explaining, other);
  EXPECT_NE(other, std::string::npos) << page;
  EXPECT_EQ(page.find("<script>"), std::string::npos);
}

}  // namespace
}  // namespace latencylog
