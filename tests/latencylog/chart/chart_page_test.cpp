/*
 * Checks the HTML chart from its smallest piece outwards: escaped text, one row, the whole page,
 * and then the file writers on paths that must fail. The row tests build a row by hand and look at
 * its markup in memory, while the page tests write a file into a temporary directory and read it
 * back. The last test puts the chart writer and the JSONL summary writer through one table, which
 * their common signature allows.
 */
#include "latencylog/chart/chart_page.h"

#include <gtest/gtest.h>

#include "latencylog/summary/summary_writer.h"
#include "latencylog/text/html_escape.h"
#include "owned_event.h"
#include "temp_dir.h"

namespace latencylog {
namespace {

TEST(AppendHTMLEscaped, EscapesExactlyTheListedCharacters) {
  // Texts holding a NUL are built with an explicit length, as a plain literal would end at it. NUL
  // becomes U+FFFD, while other bytes pass unchanged, even the ill-formed \xFF. In the 33-byte
  // text '<' and '>' stand at offsets 0 and 15, the ends of the first block, '+' at 31, the end of
  // the second, and the NUL at 32, alone after both.
  const std::pair<std::string, std::string> cases[] = {
      {"plain -> text", "plain -&gt; text"},
      {"a&b<c>d\"e'f+g", "a&amp;b&lt;c&gt;d&#34;e&#39;f&#43;g"},
      {std::string("n\0l", 3), "n\xEF\xBF\xBDl"},
      {"caf\xC3\xA9 \xFF / = ; `", "caf\xC3\xA9 \xFF / = ; `"},
      // Longer texts are searched in blocks of sixteen: replaced bytes at both ends of a block.
      {"node-a-1 -> node-b-1 | 2077 bytes", "node-a-1 -&gt; node-b-1 | 2077 bytes"},
      {std::string("<23456789012345>6789012345678'0+\0", 33),
       "&lt;23456789012345&gt;6789012345678&#39;0&#43;\xEF\xBF\xBD"},
      {std::string(40, 'x'), std::string(40, 'x')},
  };
  for (const auto& [text, html] : cases) {
    TextBuffer out;
    AppendHTMLEscaped(out, text);
    EXPECT_EQ(out.view(), html);
  }
}

// Fills the slots in order and counts them, so SegmentCount has to start at zero, and callers must
// not pass more segments than SegmentSlots can hold. An empty `missing` stands for a message with
// no missing timestamps.
summaryChartRow RowWithSegments(std::vector<summaryChartSegment> segments, std::string missing = "") {
  summaryChartRow row = {"file #1 (<x>.bin)", "a&b -> c | 3 bytes", "End-to-end: 1.000 ms", std::move(missing)};
  for (const summaryChartSegment& segment : segments) row.SegmentSlots[row.SegmentCount++] = segment;
  return row;
}

std::string RowHTML(const summaryChartRow& row) {
  TextBuffer html;
  AppendChartRow(html, row);
  return std::string(html.view());
}

TEST(AppendChartRow, WritesTitleBarLegendAndMissing) {
  // The numbers show the rounding: 333333 ns is written as 0.333 ms, and a share of 100/3 as a
  // width of 33.3333%. The first field of a segment picks both its label and its colour, here 2
  // and 4. The '+' inside a label has to come out escaped in the tooltip and in the legend alike.
  const std::string html =
      RowHTML(RowWithSegments({{2, 333333, 100.0 / 3}, {4, 666667, 200.0 / 3}}, "A_TX_SCHED, B_APP_RECV"));
  EXPECT_EQ(html,
            "<article class=\"row\">\n"
            "<div class=\"row-head\"><h2 class=\"row-title\">file #1 (&lt;x&gt;.bin)</h2>"
            "<div class=\"row-e2e\">End-to-end: 1.000 ms</div></div>\n"
            "<div class=\"row-meta\">a&amp;b -&gt; c | 3 bytes</div>\n"
            "<div class=\"bar\">"
            "<div class=\"segment\" style=\"width: 33.3333%; background: var(--transport)\" "
            "title=\"Transport &#43; B queue: 0.333 ms\"></div>"
            "<div class=\"segment\" style=\"width: 66.6667%; background: var(--unknown)\" "
            "title=\"Unknown / missing: 0.667 ms\"></div></div>\n"
            "<div class=\"row-legend\">"
            "<span class=\"legend-item\"><span class=\"swatch\" style=\"background: var(--transport)\"></span>"
            "Transport &#43; B queue 0.333 ms</span>"
            "<span class=\"legend-item\"><span class=\"swatch\" style=\"background: var(--unknown)\"></span>"
            "Unknown / missing 0.667 ms</span></div>\n"
            "<div class=\"missing\">Missing timestamps: A_TX_SCHED, B_APP_RECV</div>\n"
            "</article>\n");
}

TEST(AppendChartRow, RowWithoutSegmentsHasOnlyTheTrack) {
  const std::string html = RowHTML(RowWithSegments({}));
  EXPECT_NE(html.find("<div class=\"bar\"></div>"), std::string::npos);
  EXPECT_EQ(html.find("row-legend"), std::string::npos);
  // This search works only because the row has no segments: the label "Unknown / missing" would
  // match it too.
  EXPECT_EQ(html.find("missing"), std::string::npos);
}

std::string EmptyPage() {
  TempDir dir;
  const std::string path = dir.Join("page.html");
  // A failed write is reported here but does not stop the helper, so the callers' own checks then
  // run on whatever ReadFile returns.
  EXPECT_FALSE(WriteSummariesHTMLChart(path, FoldedMessages(), Process{}));
  return ReadFile(path);
}

TEST(WriteSummariesHTMLChart, EmptyPageShowsEmptyState) {
  const std::string html = EmptyPage();
  EXPECT_NE(html.find("<div class=\"stat-label\">Messages</div><div class=\"stat-value\">0</div>"), std::string::npos);
  // With no messages there is no maximum, so the page must say n/a and not a zero that could pass
  // for a measured latency.
  EXPECT_NE(html.find("<div class=\"stat-label\">Max End-To-End</div><div class=\"stat-value\">n/a</div>"),
            std::string::npos);
  EXPECT_NE(html.find("<section class=\"empty\">No summarized messages were available for chart rendering.</section>"),
            std::string::npos);
  EXPECT_EQ(html.find("class=\"rows\""), std::string::npos);
  EXPECT_EQ(html.find("<article"), std::string::npos);
}

TEST(WriteSummariesHTMLChart, StartsAndEndsTheDocument) {
  const std::string html = EmptyPage();
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(html.rfind("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n", 0), 0u);
  EXPECT_NE(html.find("<title>Latency Summary Chart</title>"), std::string::npos);
  // The three closing lines are eight bytes each, newline included, hence 24.
  EXPECT_EQ(html.substr(html.size() - 24), "</main>\n</body>\n</html>\n");
}

// Both commands' file writers, step by step: the directory, the open, a write
// past the first buffer, the flush, each failure worded for its output.
TEST(Writers, ReportEachStepsFailureInTheirOwnWords) {
  TempDir dir;
  // A regular file used as a parent directory makes mkdir fail whatever the user's rights, which a
  // permission test would not do for root.
  const std::string file = dir.Write("file", "x");
  std::vector<OwnedEvent> events;
  for (uint64_t id = 1; id <= 10000; ++id) {  // more than one buffer of either
    OwnedEvent event;
    event.Name = "A_TX_SCHED";
    event.MessageID = id;
    events.push_back(event);
  }
  const FoldedMessages none, one = FoldOf({events.front()}), many = FoldOf(events);
  using Writer = Error (*)(std::string_view, const FoldedMessages&, const Process&);
  struct Case {
    Writer write;
    std::string path;
    const FoldedMessages& messages;
    std::string error;
  };
  // Linux's /dev/full opens normally but refuses each write with "No space left on device". Short
  // output stays in the buffer until the flush, so the flush reports the fault; 10,000 messages
  // overflow the buffer, so the fault appears while writing. The chart reaches its flush even
  // without messages, since an empty page still has text, whereas the JSONL case is given one
  // message.
  const Case cases[] = {
      {WriteSummariesJSONL, file + "/sub/out.jsonl", none,
       "latencylog: create summary dir for " + file + "/sub/out.jsonl: mkdir " + file + "/sub: Not a directory"},
      {WriteSummariesJSONL, dir.path(), none, "latencylog: open summary file " + dir.path() + ": Is a directory"},
      {WriteSummariesJSONL, "/dev/full", one, "latencylog: flush summary file /dev/full: No space left on device"},
      {WriteSummariesJSONL, "/dev/full", many, "latencylog: write summary file /dev/full: No space left on device"},
      {WriteSummariesHTMLChart, file + "/c.html", none,
       "latencylog: create chart dir for " + file + "/c.html: mkdir " + file + ": Not a directory"},
      {WriteSummariesHTMLChart, dir.path(), none, "latencylog: open chart file " + dir.path() + ": Is a directory"},
      {WriteSummariesHTMLChart, "/dev/full", none, "latencylog: flush chart /dev/full: No space left on device"},
      {WriteSummariesHTMLChart, "/dev/full", many, "latencylog: render chart /dev/full: No space left on device"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.write(c.path, c.messages, Process{}).message(), c.error) << c.path;
}

}  // namespace
}  // namespace latencylog
