// latency-stats' series over time held to a count made here from the summary
// file itself, figure by figure, on a generated run with a stall in it.

#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "latencylog/summary/summary.h"
#include "run_tool.h"
#include "temp_dir.h"

namespace {

using latencylog::kStageLatencies;

constexpr int64_t kSecond = 1'000'000'000;
const std::vector<std::string> kPercentiles = {"50", "90", "99", "99.9"};
// How many values a window needs before the percentile at the same index is judged: 10 for p90,
// 1000 for p99.9. The two lists must stay in step, and these counts must rise.
const std::vector<uint64_t> kValuesToJudge = {2, 10, 100, 1000};

// What the expected figures need from one line of the summary file. An empty optional means the
// line had no such value, which is different from zero.
struct Message {
  std::string type;
  std::optional<int64_t> time;
  bool incomplete = false;
  std::array<std::optional<int64_t>, kStageLatencies.size()> latencies;
};

// Reads the summary file with a general JSON parser, so that the expected figures come from the
// file and not from latency-stats.
std::vector<Message> ReadSummaries(const std::string& path) {
  simdjson::dom::parser parser;
  std::vector<Message> messages;
  for (simdjson::dom::element line : parser.load_many(path)) {
    Message message;
    // Copied, because the view points into the parser's buffer, which is reused for the next line.
    message.type = std::string(std::string_view(line["message_type"]));
    for (auto [name, ts] : simdjson::dom::object(line["timestamps"])) {
      if (!name.starts_with("A_")) continue;
      // A message's time is its earliest A_ timestamp; value_or lets the first one found stand as
      // its own minimum. With 300 and then 200 the time is 200, and with none it stays empty.
      message.time = std::min(message.time.value_or(int64_t(ts)), int64_t(ts));
    }
    auto missing = line["missing_timestamps"];  // written only where some are
    message.incomplete = !missing.error() && simdjson::dom::array(missing.value()).size() > 0;
    for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
      auto latency = line[kStageLatencies[s].key];
      // An absent latency stays empty and so is left out of the counts and percentiles.
      if (!latency.error()) message.latencies[s] = int64_t(latency.value());
    }
    messages.push_back(message);
  }
  return messages;
}

// Division rounded down, for positive b. Plain division rounds towards zero, which would put times
// just before zero into window 0: with a width of 50, -1 gives -1 and -50 gives -1 too.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

// The value for one column of a stage: a percentile of kPercentiles, or the maximum for the column
// just past them. `sorted` must be ascending; an empty list has no figure.
std::optional<int64_t> Figure(const std::vector<int64_t>& sorted, std::size_t column) {
  if (sorted.empty()) return std::nullopt;
  if (column == kPercentiles.size()) return sorted.back();
  const double p = std::stod(kPercentiles[column]);
  // Nearest rank with the percentiles as whole tenths, exactly.
  const uint64_t tenths = static_cast<uint64_t>(p * 10 + 0.5);
  // Adding 999 before dividing by 1000 rounds the rank up. For p50 of 5 values, (500 * 5 + 999) /
  // 1000 is 3, the third smallest; for p99 of 10 values it is 10, the largest.
  const std::size_t rank = std::max<std::size_t>(1, (tenths * sorted.size() + 999) / 1000);
  return sorted[rank - 1];
}

// Makes a JSON null comparable with the empty result Figure gives for a stage without values.
std::optional<int64_t> NumberOrNull(simdjson::dom::element value) {
  if (value.is_null()) return std::nullopt;
  return int64_t(value);
}

// One group's series as the JSON gives it, against the messages of that group.
void ExpectSeries(simdjson::dom::element series, const std::vector<const Message*>& group, int64_t width,
                  int64_t start) {
  EXPECT_EQ(int64_t(series["window"]), width);
  EXPECT_EQ(int64_t(series["start"]), start);
  const auto windowCount = static_cast<std::size_t>(int64_t(series["window_count"]));
  // The messages of each window, by window index, empty windows included.
  std::vector<std::vector<const Message*>> in(windowCount);
  int64_t untimed = 0;
  for (const Message* m : group) {
    if (!m->time) {
      ++untimed;
      continue;
    }
    // Both times are turned into window numbers before subtracting. With a width of 50 ms, a
    // message 2.51 s after a start at zero falls in window 50.
    in[static_cast<std::size_t>(FloorDiv(*m->time, width) - FloorDiv(start, width))].push_back(m);
  }
  EXPECT_EQ(int64_t(series["untimed"]), untimed);
  std::vector<uint64_t> endToEndCounts;
  // Latencies by window and then stage, filled and sorted in the loop below and used again to find
  // the worst window.
  std::vector<std::array<std::vector<int64_t>, kStageLatencies.size()>> values(windowCount);
  // Only the windows that hold messages are listed, each with its index.
  const auto held = static_cast<std::size_t>(std::count_if(in.begin(), in.end(), [](auto& w) { return !w.empty(); }));
  EXPECT_EQ(simdjson::dom::array(series["windows"]).size(), held);
  for (simdjson::dom::element window : simdjson::dom::array(series["windows"])) {
    const auto i = static_cast<std::size_t>(uint64_t(window["index"]));
    // Stops this group before the index is used on `in` and `values`.
    ASSERT_LT(i, windowCount);
    EXPECT_EQ(uint64_t(window["messages"]), in[i].size()) << "window " << i;
    EXPECT_EQ(uint64_t(window["incomplete"]),
              std::count_if(in[i].begin(), in[i].end(), [](const Message* m) { return m->incomplete; }));
    for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
      for (const Message* m : in[i]) {
        if (m->latencies[s]) values[i][s].push_back(*m->latencies[s]);
      }
      std::sort(values[i][s].begin(), values[i][s].end());
      simdjson::dom::element stage = window["stages"][kStageLatencies[s].name];
      EXPECT_EQ(uint64_t(stage["count"]), values[i][s].size());
      // Runs one past the percentiles, where the key is "max" and Figure returns the largest
      // value.
      for (std::size_t c = 0; c <= kPercentiles.size(); ++c) {
        const std::string key = c < kPercentiles.size() ? "p" + kPercentiles[c] : "max";
        EXPECT_EQ(NumberOrNull(stage[key]), Figure(values[i][s], c)) << "window " << i << " " << key;
      }
    }
    const std::size_t e2e = values[i][latencylog::kEndToEndStage].size();
    // Windows without an end-to-end value are kept out of the median, so that stretches with no
    // messages do not pull it down.
    if (e2e > 0) endToEndCounts.push_back(e2e);
  }
  // The judging percentile from the median count, then the worst window at it.
  std::sort(endToEndCounts.begin(), endToEndCounts.end());
  const std::size_t n = endToEndCounts.size();
  // Twice the median stays a whole number for an even count too: middle counts of 3 and 4 give 7
  // instead of 3.5.
  const uint64_t twiceMedian = n % 2 ? 2 * endToEndCounts[n / 2] : endToEndCounts[n / 2 - 1] + endToEndCounts[n / 2];
  std::size_t judged = 0;
  for (std::size_t c = 0; c < kPercentiles.size(); ++c) {
    // The last match wins, which is the highest percentile the median count supports. About 200
    // values a window meet the 100 for p99 but not the 1000 for p99.9, so p99 is judged. If none
    // is met, p50 remains.
    if (2 * kValuesToJudge[c] <= twiceMedian) judged = c;
  }
  std::optional<std::size_t> worst;
  for (std::size_t w = 0; w < values.size(); ++w) {
    const std::vector<int64_t>& e2e = values[w][latencylog::kEndToEndStage];
    // Windows with too few values cannot be the worst. The rest hold at least two, so Figure has a
    // result to dereference below.
    if (e2e.size() < kValuesToJudge[judged]) continue;
    // The strict comparison keeps the earliest window when several tie.
    if (!worst || *Figure(e2e, judged) > *Figure(values[*worst][latencylog::kEndToEndStage], judged)) worst = w;
  }
  ASSERT_TRUE(worst);
  EXPECT_EQ(uint64_t(series["worst"]["window"]), *worst);
  // Compared as JSON text, so the percentile must be a bare number such as 99.9, without quotes.
  EXPECT_EQ(simdjson::to_string(series["worst"]["percentile"]), kPercentiles[judged]);
}

// Generates and summarizes the run once for the whole suite; the tests then read the same summary
// file from the shared directory.
class SeriesOfAStalledRun : public testing::Test {
 protected:
  // Five seconds of 20,000 messages; B's persisting takes ten times longer for 20 ms half-way.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const std::string generate = std::string(GENERATOR_PATH) +
                                 " -messages 20000 -files 2 -seed 11 -stall B_PERSIST_END,2.5s,20ms,10 -output-dir " +
                                 dir_->Join("raw");
    ASSERT_EQ(std::system(generate.c_str()), 0);
    // No -output is given: the tests rely on the tool's default name, latency-summary.jsonl, in
    // this directory.
    const ToolRun summary = RunTool(dir_->path(), {"-input", "raw/raw-0.jsonl", "-input", "raw/raw-1.jsonl"});
    ASSERT_EQ(summary.exitStatus, 0) << summary.err;
  }
  static void TearDownTestSuite() { delete dir_; }

  // Runs latency-stats inside the shared directory, which is why the tests name files without a
  // path.
  static ToolRun Stats(const std::vector<std::string>& args) {
    return RunProgram(LATENCY_STATS_PATH, dir_->path(), args);
  }

  static TempDir* dir_;
};

TempDir* SeriesOfAStalledRun::dir_ = nullptr;

TEST_F(SeriesOfAStalledRun, AgreesWithACountOfTheSummaryFileFigureByFigure) {
  const std::vector<Message> messages = ReadSummaries(dir_->Join("latency-summary.jsonl"));
  int64_t earliest = INT64_MAX, latest = INT64_MIN;
  for (const Message& m : messages) {
    if (!m.time) continue;
    earliest = std::min(earliest, *m.time);
    latest = std::max(latest, *m.time);
  }
  // The window counts expected below hold only for a span of at most five seconds.
  ASSERT_LE(latest - earliest, 5 * kSecond);
  // Five seconds in at most 120 windows: 20 ms would make 250. At 2 ms, the rarer types leave windows empty.
  for (const auto& [window, width] : {std::pair<std::string, int64_t>{"", 50'000'000}, {"2ms", 2'000'000}}) {
    std::vector<std::string> args = {"-json", "-by", "message_type", "latency-summary.jsonl"};
    // The empty name leaves -window out and so tests the tool's own choice, expected to be 50 ms:
    // 100 windows over five seconds.
    if (!window.empty()) args.insert(args.begin(), {"-window", window});
    const ToolRun run = Stats(args);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    simdjson::dom::parser parser;
    simdjson::dom::element report = parser.parse(run.out);
    std::size_t groups = 0;
    for (simdjson::dom::element group : simdjson::dom::array(report["groups"])) {
      std::vector<const Message*> members;
      auto type = group["message_type"];
      for (const Message& m : messages) {
        // The group without a message_type covers the whole run, so it takes all messages.
        if (type.error() || m.type == std::string_view(type.value())) members.push_back(&m);
      }
      SCOPED_TRACE((type.error() ? "all messages" : std::string(std::string_view(type.value()))) + " " + window);
      // The first window starts at a multiple of the width, not at the first message: an earliest
      // time of 1.237 s with 50 ms windows gives a start of 1.200 s.
      ExpectSeries(group["series"], members, width, FloorDiv(earliest, width) * width);
      ++groups;
    }
    EXPECT_EQ(groups, 5u);  // all messages and four types
  }
}

TEST_F(SeriesOfAStalledRun, WorstWindowIsTheStall) {
  const ToolRun run = Stats({"latency-summary.jsonl"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // The run starts on a whole second; the stall from 2.5 s lies in the window from 2.5 s to 2.55 s.
  EXPECT_NE(run.out.find("over time: 100 windows of 50 ms from 2026-12-17 00:00:00.000; "), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("; worst window 00:00:02.500: end_to_end p99 "), std::string::npos) << run.out;

  // Two gates in one run: the percentile gate must cross and the count gate must hold. One
  // crossing is enough for exit status 3.
  const ToolRun gated =
      Stats({"-fail", "end_to_end.p99/50ms>5ms", "-fail", "end_to_end.count/1s<3000", "latency-summary.jsonl"});
  EXPECT_EQ(gated.exitStatus, 3) << gated.err;
  EXPECT_NE(gated.err.find("threshold crossed: end_to_end.p99/50ms = "), std::string::npos) << gated.err;
  // The stall's interval lies wholly above the threshold at a confidence shared by the 100 windows.
  EXPECT_NE(gated.err.find(" in the window from 2026-12-17 00:00:02.500, at least "), std::string::npos) << gated.err;
  EXPECT_NE(gated.err.find(" at 95% confidence over 100 windows ("), std::string::npos) << gated.err;
  EXPECT_EQ(gated.err.find("count/1s"), std::string::npos) << gated.err;  // 4,000 a second
  // With confidence off the bare figure is compared, so the threshold follows the window's time
  // directly, with no interval in between.
  const ToolRun points = Stats({"-confidence", "off", "-fail", "end_to_end.p99/50ms>5ms", "latency-summary.jsonl"});
  EXPECT_EQ(points.exitStatus, 3) << points.err;
  EXPECT_NE(points.err.find(" in the window from 2026-12-17 00:00:02.500 > 5ms\n"), std::string::npos) << points.err;
}

// Widths are judged one at a time, each let go of before the next: many
// window gates cost about what one does.
TEST_F(SeriesOfAStalledRun, ManyWindowGatesCostAboutTheMemoryOfOne) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizer holds freed memory back from reuse unless told not to; the runs inherit this.
  ::setenv("ASAN_OPTIONS", "quarantine_size_mb=0", 1);
#endif
  // On one thread: how many threads' rooms a run touches depends on which of them took a job.
  const ToolRun one = Stats({"-threads", "1", "-fail", "end_to_end.max/1ms>1000s", "latency-summary.jsonl"});
  std::vector<std::string> args = {"-threads", "1"};
  for (int ms = 1; ms <= 200; ++ms)
    args.insert(args.end(), {"-fail", "end_to_end.max/" + std::to_string(ms) + "ms>1000s"});
  args.push_back("latency-summary.jsonl");
  const ToolRun many = Stats(args);
  ASSERT_EQ(one.exitStatus, 0) << one.err;
  ASSERT_EQ(many.exitStatus, 0) << many.err;
  EXPECT_LT(many.peakRssKiB, one.peakRssKiB * 3 / 2) << one.peakRssKiB << " KiB for one width";
}

TEST_F(SeriesOfAStalledRun, RefusesTooManyWindowsBeforeWritingAnything) {
  // 100 us is a valid width, but five seconds of it come to nearly 50,000 windows. That shows only
  // once the data is read, and the run must still end with no output and no page.
  const ToolRun run = Stats({"-window", "100us", "-html", "page.html", "latency-summary.jsonl"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(
      run.err,
      "latency-stats: -window 100us gives 49,998 windows over this run (at most 10,000): choose a wider window\n");
  EXPECT_FALSE(FileExists(dir_->Join("page.html")));
  // Widths refused as malformed, with exit status 2 rather than the 1 above: zero, a number
  // without a unit, a fraction of a nanosecond, and a value whose nanoseconds exceed a signed
  // 64-bit integer.
  const std::pair<std::string, std::string> bad[] = {
      {"0s", "a duration of at least 1 ns, such as 100ms or 1s"},
      {"5", "a duration of at least 1 ns, such as 100ms or 1s"},
      {"1.5ns", "not a whole number of ns"},
      {"99999999999s", "out of range (at most 9223372036.854775807s)"},
  };
  for (const auto& [width, why] : bad) {
    const ToolRun refused = Stats({"-window", width, "latency-summary.jsonl"});
    EXPECT_EQ(refused.exitStatus, 2) << width;
    // Only the first line of the message is held to the text.
    EXPECT_TRUE(refused.err.starts_with("malformed -window " + width + ": " + why + "\n")) << refused.err;
  }
}

}  // namespace
