// latency-stats' explanations of each stage's tail on generated runs with a
// planted cause: what it must find first, what it must recover, and what it
// must not report where nothing was planted. Long, so the release tests run
// them and the sanitizer build does not.

#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "run_tool.h"
#include "temp_dir.h"

namespace {

constexpr int kSeeds = 20;
constexpr int kAtLeast = 19;  // of kSeeds

const std::vector<std::string> kStages = {"a_processing",          "a_queue",      "transport_b_queue",
                                          "b_kernel_receive_path", "b_processing", "end_to_end"};

// One stage's tail as the JSON gives it.
struct Tail {
  std::string firstAttribute, firstValue;  // empty without explanations
  int64_t explained = 0;
  std::optional<double> slope, lower, upper;  // ns per KiB
  bool sizeStated = false, loadStated = false;
};

std::string ValueText(simdjson::dom::element value) {
  if (value.is_string()) return std::string(std::string_view(value));
  return std::to_string(int64_t(value));
}

std::optional<double> Real(simdjson::dom::element value) {
  if (value.is_null()) return std::nullopt;
  return double(value);
}

// The tails of all messages, stage by stage, of a generated run of 20,000 messages.
std::vector<Tail> TailsOf(uint64_t seed, const std::string& causes) {
  TempDir dir;
  const std::string raw = dir.Join("raw");
  const std::string command = std::string(GENERATOR_PATH) + " -messages 20000 -seed " + std::to_string(seed) +
                              " -output-dir " + raw + " " + causes;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  const ToolRun stats =
      RunProgram(LATENCY_STATS_PATH, dir.path(),
                 {"-json", "-top", "0", "-input", raw + "/raw-0.jsonl", "-input", raw + "/raw-1.jsonl"});
  EXPECT_EQ(stats.exitStatus, 0) << stats.err;
  simdjson::dom::parser parser;
  const simdjson::dom::element stages = parser.parse(stats.out)["groups"].at(0)["tail"]["stages"];
  std::vector<Tail> tails;
  for (const std::string& name : kStages) {
    const simdjson::dom::element stage = stages[name];
    Tail tail;
    const simdjson::dom::array explanations = stage["explanations"];
    if (explanations.size() > 0) {
      tail.firstAttribute = std::string(std::string_view(explanations.at(0)["attribute"]));
      tail.firstValue = ValueText(explanations.at(0)["value"]);
    }
    tail.explained = int64_t(stage["explained"]);
    tail.slope = Real(stage["size"]["slope_ns_per_kib"]);
    if (!stage["size"]["slope_interval"].is_null()) {
      tail.lower = Real(stage["size"]["slope_interval"].at(0));
      tail.upper = Real(stage["size"]["slope_interval"].at(1));
    }
    tail.sizeStated = bool(stage["size"]["stated"]);
    tail.loadStated = bool(stage["load"]["stated"]);
    tails.push_back(tail);
  }
  return tails;
}

std::size_t StageIndex(const std::string& name) {
  return static_cast<std::size_t>(std::find(kStages.begin(), kStages.end(), name) - kStages.begin());
}

TEST(TailStatistics, APlantedCauseRanksFirstForTheStageItSlows) {
  struct Planted {
    std::string causes, stage, attribute, value;
  };
  // The generator's windows are 50 ms wide from its first message, so the
  // stall from 2.5 s on fills window 50 and no other.
  for (const Planted& planted : {
           Planted{"-slow-route node-a-2,A_TX_SCHED,3", "a_processing", "route", "node-a-2 -> node-b-2"},
           Planted{"-slow-type control,B_PERSIST_END,3", "b_processing", "message_type", "control"},
           Planted{"-stall B_PERSIST_END,2.5s,50ms,10", "b_processing", "window", "50"},
       }) {
    SCOPED_TRACE(planted.causes);
    int first = 0;
    for (int seed = 1; seed <= kSeeds; ++seed) {
      const Tail tail = TailsOf(300 + static_cast<uint64_t>(seed), planted.causes)[StageIndex(planted.stage)];
      first += tail.firstAttribute == planted.attribute && tail.firstValue == planted.value ? 1 : 0;
    }
    EXPECT_GE(first, kAtLeast);
  }
}

TEST(TailStatistics, NoExplanationForAnyStageOfRunsWithoutACause) {
  int explained = 0;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    bool any = false;
    for (const Tail& tail : TailsOf(300 + static_cast<uint64_t>(seed), "")) any = any || tail.explained > 0;
    explained += any ? 1 : 0;
  }
  EXPECT_LE(explained, kSeeds - kAtLeast);
}

// The wire cost falls on the step to B_RX_HARDWARE: transport_b_queue, and end to end with it.
TEST(TailStatistics, RecoversAWireCostPerKiBAndNoStageItDoesNotTouchGrowsWithSize) {
  const std::vector<std::size_t> touched = {StageIndex("transport_b_queue"), StageIndex("end_to_end")};
  for (const int cost : {500, 1000, 2000, 5000}) {
    SCOPED_TRACE("wire cost " + std::to_string(cost) + " ns per KiB");
    int inside = 0, untouchedFlat = 0;
    for (int seed = 1; seed <= kSeeds; ++seed) {
      const std::vector<Tail> tails = TailsOf(400 + static_cast<uint64_t>(seed), "-wire-cost " + std::to_string(cost));
      const Tail& transport = tails[touched[0]];
      ASSERT_TRUE(transport.slope && transport.lower && transport.upper);
      EXPECT_NEAR(*transport.slope, cost, cost / 10.0) << "seed " << seed;
      EXPECT_TRUE(transport.sizeStated) << "seed " << seed;
      inside += *transport.lower <= cost && cost <= *transport.upper ? 1 : 0;
      bool flat = true;
      for (std::size_t s = 0; s < tails.size(); ++s) {
        if (std::find(touched.begin(), touched.end(), s) == touched.end()) flat = flat && !tails[s].sizeStated;
      }
      untouchedFlat += flat ? 1 : 0;
    }
    EXPECT_GE(inside, kAtLeast);
    EXPECT_GE(untouchedFlat, kAtLeast);
  }
}

// 4,000 messages 50 µs apart, which A's queue sends one per 50.05 µs: the
// last waits 200 µs, on a_queue's 40 µs, within end to end's scatter.
TEST(TailStatistics, ABurstWithAGrowingQueueGrowsOnlyTheQueueWithLoad) {
  int onlyQueue = 0;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    const std::vector<Tail> tails = TailsOf(500 + static_cast<uint64_t>(seed), "-burst 2s,200ms,50us,50050ns");
    bool only = true;
    for (std::size_t s = 0; s < tails.size(); ++s) only = only && tails[s].loadStated == (s == StageIndex("a_queue"));
    onlyQueue += only ? 1 : 0;
  }
  EXPECT_GE(onlyQueue, kAtLeast);
}

// The page names one tail, the messages above the table's p99, the same way
// where the time goes and why the tail speak of it.
TEST(TailStatistics, ThePageSaysTheTailOneWay) {
  TempDir dir;
  const std::string raw = dir.Join("raw");
  const std::string command =
      std::string(GENERATOR_PATH) + " -messages 20000 -seed 5 -stall B_PERSIST_END,1s,500ms,10 -output-dir " + raw;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const ToolRun stats =
      RunProgram(LATENCY_STATS_PATH, dir.path(),
                 {"-html", "page.html", "-input", raw + "/raw-0.jsonl", "-input", raw + "/raw-1.jsonl"});
  ASSERT_EQ(stats.exitStatus, 0) << stats.err;
  const std::string page = ReadFile(dir.Join("page.html"));
  // "389 messages above p99 14.21 ms", its count to its unit, first from `from` on.
  const auto said = [&](std::size_t from) {
    const std::size_t at = page.find(" messages above p99 ", from);
    if (at == std::string::npos) return std::string();
    std::size_t begin = at, end = std::min({page.find('<', at), page.find(')', at), page.find(" (", at)});
    while (begin > 0 && (std::isdigit(static_cast<unsigned char>(page[begin - 1])) || page[begin - 1] == ',')) --begin;
    return page.substr(begin, end - begin);
  };
  const std::size_t card = page.find("why the end_to_end tail");
  ASSERT_NE(card, std::string::npos);
  const std::string where = said(0), why = said(card);
  EXPECT_LT(page.find(where), card);
  EXPECT_NE(where, "");
  EXPECT_EQ(where, why);
  EXPECT_NE(stats.out.find(where.substr(where.rfind("p99 ") + 4)), std::string::npos) << where;
}

// Windows are named by their place in the run, empty ones between them
// counted: a stall after a second without messages is drawn at its time, in
// the lift bars and the cause chart alike.
TEST(TailStatistics, TheCauseChartNamesAWindowAfterAGapAtItsTime) {
  TempDir dir;
  std::string lines;
  for (int i = 0; i < 600; ++i) {
    const int64_t at = int64_t{1797465600} * 1000000000 + (i < 300 ? i : i + 1000) * int64_t{1000000};
    const bool stalled = i >= 350 && i < 400;  // from 1.35 s to 1.4 s, in windows of 20 ms
    lines += "{\"message_type\":\"m\",\"message_id\":" + std::to_string(i) +
             ",\"from\":\"a\",\"to\":\"b\",\"timestamps\":{\"A_APP_PREP_BEGIN\":" + std::to_string(at) +
             "},\"b_processing_latency_ns\":" + std::to_string(stalled ? 900000 + i : 90000 + i) + "}\n";
  }
  dir.Write("gap.jsonl", lines);
  const ToolRun stats = RunProgram(LATENCY_STATS_PATH, dir.path(), {"-html", "page.html", "gap.jsonl"});
  ASSERT_EQ(stats.exitStatus, 0) << stats.err;
  const std::string page = ReadFile(dir.Join("page.html"));
  EXPECT_NE(page.find("<div class=\"bar-label\">window 00:00:01.380</div>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"bar-label\">window 00:00:01.380 (goes with the tail)</div>"), std::string::npos);
  EXPECT_EQ(page.find("window 00:00:00.380"), std::string::npos);
}

}  // namespace
