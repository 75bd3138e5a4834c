// Summary files read on many threads against the same files read on one:
// every figure, and the first fault, the same wherever the chunks fall.

#include "latencylog/stats/read/read_run.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "compress.h"
#include "latencylog/stats/judge/gate.h"
#include "latencylog/stats/report/report.h"
#include "temp_dir.h"

namespace latencylog {
namespace {

constexpr std::array<std::string_view, 9> kEvents = {"A_APP_PREP_BEGIN", "A_TX_SCHED",      "A_TX_SOFTWARE",
                                                     "A_TX_HARDWARE",    "B_RX_HARDWARE",   "B_RX_SOFTWARE",
                                                     "B_APP_RECV",       "B_PERSIST_BEGIN", "B_PERSIST_END"};

// `messages` summary lines of input `input`, from a seeded generator: three
// types and four routes, stages missing or negative now and then, names with
// escapes and multibyte text, blank lines, CRLF endings, members in another
// order or spaced out (which take the decoder's slower way), timestamps from
// both nodes over a few seconds with a clock gap that moves.
std::string Summaries(uint32_t input, std::size_t messages) {
  std::mt19937_64 random(input * 7919 + 1);
  const auto pick = [&](uint64_t n) { return random() % n; };
  const std::array<std::string_view, 3> types = {"chat", "file", "t\\u00e9l\\\"x"};
  const std::array<std::string_view, 4> nodes = {"a", "b", "c\\u2028", "d é"};
  std::string text;
  for (std::size_t i = 0; i < messages; ++i) {
    const std::string id = std::to_string(input * 1000000 + i);
    const int64_t sent = int64_t{1797465600} * 1000000000 + static_cast<int64_t>(i * 997 + pick(100000));
    std::string timestamps;
    for (std::size_t e = 0; e < kEvents.size(); ++e) {
      if (pick(12) == 0) continue;
      const bool b = kEvents[e][0] == 'B';
      const int64_t at =
          sent + static_cast<int64_t>(e * 1000 + pick(5) * 100) + (b ? 40000 - int64_t(i % 7) * 9000 : 0);
      timestamps += (timestamps.empty() ? "\"" : ",\"") + std::string(kEvents[e]) + "\":" + std::to_string(at);
    }
    std::string latencies;
    for (const StageLatency& stage : kStageLatencies) {
      if (pick(9) == 0) continue;
      const int64_t value = pick(50) == 0 ? -static_cast<int64_t>(pick(1000)) : static_cast<int64_t>(pick(300) * 10000);
      latencies += ",\"" + std::string(stage.key) + "\":" + std::to_string(value);
    }
    const std::string type = "\"message_type\":\"" + std::string(types[pick(types.size())]) + "\"";
    const std::string route =
        "\"from\":\"" + std::string(nodes[pick(2)]) + "\",\"to\":\"" + std::string(nodes[2 + pick(2)]) + "\"";
    const std::string rest = ",\"body_size\":" + std::to_string(pick(5000)) + ",\"timestamps\":{" + timestamps + "}" +
                             (pick(4) == 0 ? ",\"missing_timestamps\":[\"B_APP_RECV\"]" : "") + latencies;
    switch (pick(20)) {
      case 0: text += "{" + route + "," + type + ",\"message_id\":" + id + rest + "}"; break;
      case 1: text += "{ " + type + " , \"message_id\" : " + id + " , " + route + rest + " }"; break;
      default: text += "{" + type + ",\"message_id\":" + id + "," + route + rest + "}";
    }
    text += pick(15) == 0 ? "\r\n" : "\n";
    if (pick(40) == 0) text += "\n";
  }
  return text;
}

// Lines `from` to `to` (not included) of one file, in the order latency-summary
// writes: by sender, receiver, number, then type.
std::string InOrder(std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) {
    text += "{\"message_type\":\"" + std::string(i % 2 == 0 ? "chat" : "file") +
            "\",\"message_id\":" + std::to_string(i / 2) +
            ",\"from\":\"a\",\"to\":\"b\",\"timestamps\":{\"A_TX_SCHED\":" + std::to_string(1000 + i) +
            "},\"end_to_end_latency_ns\":" + std::to_string(i % 17) + "}\n";
  }
  return text;
}

// What a user sees of a run, and the arrays the page and window gates take.
struct Outcome {
  std::string error;
  std::string table, json, gate;
  std::vector<std::vector<int64_t>> arrays;

  bool operator==(const Outcome&) const = default;
};

Outcome Read(const std::vector<std::string>& paths, unsigned threads, std::size_t chunkBytes) {
  Outcome outcome;
  RunStatsBuilder builder({true, true}, 5, {.parts = true});
  if (Error error = ReadSummaryFiles(paths, paths, Workers(threads), builder, nullptr, chunkBytes)) {
    outcome.error = error.text();
    return outcome;
  }
  Gate gate;
  EXPECT_FALSE(ParseGate("end_to_end.p99/20ms>2ms", &gate));
  FinishPlan plan{std::nullopt, {*ParsePercentile("50"), *ParsePercentile("99")}, {}, ParseConfidence("95")};
  plan.gatedStages[gate.stage] = true;
  if (const std::optional<TimeRange> times = builder.Times()) {
    SeriesFrame frame;
    EXPECT_FALSE(FrameSeries(*times, std::nullopt, "", "this run", &frame));
    plan.series = frame;
  }
  RunStats run = FinishRun(std::move(builder), paths, plan, Workers(threads));
  for (const GroupStats& group : run.groups) {
    std::vector<int64_t> parts;
    for (const EndToEndParts& message : group.complete) {
      parts.push_back(message.endToEnd);
      parts.insert(parts.end(), message.parts.begin(), message.parts.end());
    }
    outcome.arrays.push_back(std::move(parts));
  }
  outcome.arrays.push_back(
      std::vector<int64_t>(run.arrivals.stages[gate.stage]->begin(), run.arrivals.stages[gate.stage]->end()));
  FigureRequest request;
  request.percentiles = plan.percentiles;
  request.confidence = plan.confidence;
  request.intervals = request.page = true;
  AskFor(gate, request);
  const RunFigures figures = FigureRun(std::move(run), nullptr, request);
  outcome.gate = EvaluateGate(gate, figures).line;
  const ReportOptions options{plan.percentiles, std::nullopt, plan.confidence, true, std::nullopt};
  TextBuffer table, json;
  WriteReportTable(figures, nullptr, options, table);
  WriteReportJSON(&figures, nullptr, nullptr, options, {}, json);
  outcome.table = table.view();
  outcome.json = json.view();
  return outcome;
}

// Each file of `files` as it is and through gzip and zstd, read at chunk
// sizes from less than a line up, on 2, 3 and 8 threads: all as on one thread.
void ExpectAsOnOneThread(const TempDir& dir, const std::vector<std::string>& files, bool expectFault) {
  for (const std::string_view compression : {"", ".gz", ".zst"}) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string& bytes = files[i];
      const std::string name = "in" + std::to_string(i) + ".jsonl" + std::string(compression);
      paths.push_back(dir.Write(name, compression.empty() ? bytes : compression == ".gz" ? Gzip(bytes) : Zstd(bytes)));
    }
    const Outcome one = Read(paths, 1, LineReader::kReadChunkBytes);
    EXPECT_EQ(!one.error.empty(), expectFault) << one.error;
    for (const std::size_t chunkBytes :
         {std::size_t{61}, std::size_t{997}, std::size_t{65536}, LineReader::kReadChunkBytes}) {
      for (const unsigned threads : {2u, 3u, 8u}) {
        const Outcome many = Read(paths, threads, chunkBytes);
        EXPECT_EQ(many.error, one.error) << compression << " at " << chunkBytes << " bytes on " << threads;
        EXPECT_TRUE(many == one) << compression << " at " << chunkBytes << " bytes on " << threads << " threads";
      }
    }
  }
}

TEST(ReadSummaryFiles, ManyThreadsReadWhatOneReads) {
  TempDir dir;
  // A byte order mark before the first, a file without its last line feed.
  std::string last = Summaries(2, 700);
  last.pop_back();
  ExpectAsOnOneThread(dir, {"\xEF\xBB\xBF" + Summaries(0, 1200), Summaries(1, 3), last}, false);
  // One file: its order, not each identity, rules a repeat out.
  ExpectAsOnOneThread(dir, {InOrder(0, 600)}, false);
  ExpectAsOnOneThread(dir, {Summaries(3, 900)}, false);
}

// One fault each, and where more than one line is bad, the first in input order.
TEST(ReadSummaryFiles, ManyThreadsReportTheFaultOneReports) {
  const std::string good = Summaries(0, 600);
  const std::string other = Summaries(1, 400);
  const std::size_t middle = good.find('\n', good.size() / 2) + 1;
  const auto withLine = [&](const std::string& line) { return good.substr(0, middle) + line + good.substr(middle); };
  const std::string firstLine = good.substr(0, good.find('\n') + 1);
  const std::string gzipped = Gzip(good);
  struct Case {
    const char* what;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"not JSON, then another bad line", {withLine("{\"message_type\":\n"), other + "[]\n"}},
      {"a latency that is no integer",
       {other, withLine(firstLine.substr(0, firstLine.size() - 2) + ",\"end_to_end_latency_ns\":\"x\"}\n")}},
      {"a line too long", {withLine("{\"message_type\":\"" + std::string((1 << 20) + 5, 'x') + "\"}\n"), other}},
      {"a bad last line without its line feed", {other, good + "{"}},
      {"an identity read twice", {good, other + firstLine}},
      {"an identity read twice in one file out of order", {good + firstLine}},
      {"an identity read twice in one file in order", {InOrder(0, 300) + InOrder(299, 600)}},
      {"an input without a summary", {good, "\n\r\n", other}},
      {"a gap that does not fit",
       {withLine("{\"message_type\":\"chat\",\"message_id\":9,\"from\":\"a\",\"to\":\"b\","
                 "\"timestamps\":{\"A_TX_SCHED\":-9223372036854775800,"
                 "\"B_APP_RECV\":9223372036854775800}}\n")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ExpectAsOnOneThread(dir, c.files, true);
  }
}

TEST(ReadSummaryFiles, ManyThreadsReportAFileThatFailsAsOneDoes) {
  TempDir dir;
  const std::string good = dir.Write("good.jsonl", Summaries(0, 300));
  const std::string gzip = Gzip(Summaries(1, 3000));
  const std::string cut = dir.Write("cut.jsonl.gz", gzip.substr(0, gzip.size() - 40));
  for (const std::vector<std::string>& paths :
       {std::vector<std::string>{good, dir.Join("missing.jsonl")}, std::vector<std::string>{good, cut, good}}) {
    const Outcome one = Read(paths, 1, LineReader::kReadChunkBytes);
    EXPECT_NE(one.error, "");
    for (const std::size_t chunkBytes : {std::size_t{61}, std::size_t{5000}, LineReader::kReadChunkBytes}) {
      EXPECT_EQ(Read(paths, 4, chunkBytes).error, one.error);
    }
  }
}

}  // namespace
}  // namespace latencylog
