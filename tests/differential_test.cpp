// The executable streams its inputs through one fold; the library operations
// load every event first. On generated workloads both must write the same bytes.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "compress.h"
#include "latencylog/chart/chart_page.h"
#include "latencylog/read/raw_log_reader.h"
#include "latencylog/summary/fold.h"
#include "latencylog/summary/summary_writer.h"
#include "run_tool.h"
#include "temp_dir.h"

namespace {

TEST(Differential, ExecutableAgreesWithLibraryOperationsOnGeneratedLogs) {
  // Plain workloads, and adversarial ones that rewrite lines in hostile but valid ways.
  const std::pair<const char*, const char*> workloads[] = {{"1", "no"}, {"2", "no"}, {"3", "yes"}, {"4", "yes"}};
  for (const auto& [seed, adversarial] : workloads) {
    TempDir dir;
    const std::string generate = std::string(GENERATOR_PATH) + " -messages 3000 -files 3 -seed " + seed +
                                 " -adversarial " + adversarial + " -output-dir " + dir.Join("raw");
    ASSERT_EQ(std::system(generate.c_str()), 0);
    const std::vector<std::string> inputs = {dir.Join("raw/raw-0.jsonl"), dir.Join("raw/raw-1.jsonl"),
                                             dir.Join("raw/raw-2.jsonl")};

    const ToolRun run = RunTool(
        dir.path(), {"-input", inputs[0], "-input", inputs[1], "-input", inputs[2], "-output", "tool/summary.jsonl"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;

    std::vector<latencylog::Event> events;
    ASSERT_FALSE(latencylog::LoadEventsFromFiles(inputs, &events));
    const std::vector<latencylog::Summary> summaries = latencylog::SummarizeEvents(events);
    ASSERT_GT(summaries.size(), 2900u);
    ASSERT_FALSE(latencylog::WriteSummariesJSONL(dir.Join("library/summary.jsonl"), summaries));
    ASSERT_FALSE(latencylog::WriteSummariesHTMLChart(dir.Join("library/summary.html"), summaries));

    EXPECT_EQ(ReadFile(dir.Join("tool/summary.jsonl")), ReadFile(dir.Join("library/summary.jsonl"))) << seed;
    EXPECT_EQ(ReadFile(dir.Join("tool/summary.html")), ReadFile(dir.Join("library/summary.html"))) << seed;
  }
}

// Adversarial rewrites only change how lines are spelt, so both outputs must
// equal those of the plain workload of the same seed.
TEST(Differential, RewrittenLinesGiveTheSameOutputsAsPlainOnes) {
  TempDir dir;
  for (const char* adversarial : {"no", "yes"}) {
    const std::string generate = std::string(GENERATOR_PATH) + " -messages 3000 -files 2 -seed 7 -adversarial " +
                                 adversarial + " -output-dir " + dir.Join(adversarial);
    ASSERT_EQ(std::system(generate.c_str()), 0);
    const std::string in = std::string(adversarial) + "/raw-";
    const ToolRun run = RunTool(dir.path(), {"-input", in + "0.jsonl", "-input", in + "1.jsonl", "-output",
                                             std::string(adversarial) + "/summary.jsonl"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
  }
  EXPECT_NE(ReadFile(dir.Join("no/raw-0.jsonl")), ReadFile(dir.Join("yes/raw-0.jsonl")));
  EXPECT_EQ(ReadFile(dir.Join("no/summary.jsonl")), ReadFile(dir.Join("yes/summary.jsonl")));
  EXPECT_EQ(ReadFile(dir.Join("no/summary.html")), ReadFile(dir.Join("yes/summary.html")));
}

TEST(Differential, CompressedLogsGiveTheSameOutputs) {
  TempDir dir;
  const std::string generate =
      std::string(GENERATOR_PATH) + " -messages 3000 -files 2 -seed 5 -adversarial yes -output-dir " + dir.Join("raw");
  ASSERT_EQ(std::system(generate.c_str()), 0);
  dir.Write("raw-0.jsonl.gz", Gzip(ReadFile(dir.Join("raw/raw-0.jsonl"))));
  dir.Write("raw-1.jsonl.zst", Zstd(ReadFile(dir.Join("raw/raw-1.jsonl"))));
  const ToolRun plain =
      RunTool(dir.path(), {"-input", "raw/raw-0.jsonl", "-input", "raw/raw-1.jsonl", "-output", "plain/summary.jsonl"});
  const ToolRun compressed = RunTool(
      dir.path(), {"-input", "raw-0.jsonl.gz", "-input", "raw-1.jsonl.zst", "-output", "compressed/summary.jsonl"});
  ASSERT_EQ(plain.exitStatus, 0) << plain.err;
  ASSERT_EQ(compressed.exitStatus, 0) << compressed.err;
  EXPECT_EQ(ReadFile(dir.Join("plain/summary.jsonl")), ReadFile(dir.Join("compressed/summary.jsonl")));
  EXPECT_EQ(ReadFile(dir.Join("plain/summary.html")), ReadFile(dir.Join("compressed/summary.html")));
}

// The fold and its record store, index and string pool, against the rules
// written out as plainly as they read: an oracle that shares no code with them.
TEST(Differential, FoldAgreesWithAPlainReferenceFold) {
  TempDir dir;
  const std::string generate =
      std::string(GENERATOR_PATH) + " -messages 3000 -files 2 -seed 11 -adversarial yes -output-dir " + dir.path();
  ASSERT_EQ(std::system(generate.c_str()), 0);
  std::vector<latencylog::Event> events;
  ASSERT_FALSE(latencylog::LoadEventsFromFiles({dir.Join("raw-0.jsonl"), dir.Join("raw-1.jsonl")}, &events));

  struct Reference {
    std::string fileName;
    int64_t bodySize = 0;
    std::map<std::string, int64_t> timestamps;
  };
  const std::set<std::string> business = {"A_APP_PREP_BEGIN", "A_TX_SCHED",      "A_TX_SOFTWARE",
                                          "A_TX_HARDWARE",    "B_RX_HARDWARE",   "B_RX_SOFTWARE",
                                          "B_APP_RECV",       "B_PERSIST_BEGIN", "B_PERSIST_END"};
  // Keyed as the summary file sorts: std::string compares bytes as unsigned.
  std::map<std::tuple<std::string, std::string, uint64_t, std::string>, Reference> messages;
  for (const latencylog::Event& e : events) {
    if (!business.contains(e.Name)) continue;
    const auto [at, created] = messages.try_emplace({e.From, e.To, e.MessageID, e.MessageType});
    Reference& m = at->second;
    if (created) m.bodySize = e.BodySize;
    if (m.fileName.empty()) m.fileName = e.FileName;
    if (e.BodySize > 0) m.bodySize = e.BodySize;
    if (!e.HasTsUnixNano) continue;
    const auto [ts, first] = m.timestamps.try_emplace(e.Name, e.TsUnixNano);
    if (!first) ts->second = std::min(ts->second, e.TsUnixNano);
  }
  const auto latency = [](const Reference& m, const char* end, const char* begin) -> std::optional<int64_t> {
    if (!m.timestamps.contains(end) || !m.timestamps.contains(begin)) return std::nullopt;
    return m.timestamps.at(end) - m.timestamps.at(begin);
  };

  const std::vector<latencylog::Summary> summaries = latencylog::SummarizeEvents(events);
  ASSERT_EQ(summaries.size(), messages.size());
  auto expected = messages.begin();
  for (const latencylog::Summary& s : summaries) {
    const auto& [key, m] = *expected++;
    ASSERT_EQ(std::tie(s.From, s.To, s.MessageID, s.MessageType), key);
    EXPECT_EQ(s.FileName, m.fileName);
    EXPECT_EQ(s.BodySize, m.bodySize);
    std::map<std::string, int64_t> timestamps;
    for (std::string_view name : s.Timestamps.Present().Names()) {
      timestamps[std::string(name)] = *s.Timestamps.Find(*latencylog::FindBusinessEvent(name));
    }
    EXPECT_EQ(timestamps, m.timestamps);
    EXPECT_EQ(s.AProcessingLatencyNS, latency(m, "A_TX_SCHED", "A_APP_PREP_BEGIN"));
    EXPECT_EQ(s.AQueueLatencyNS, latency(m, "A_TX_SOFTWARE", "A_TX_SCHED"));
    EXPECT_EQ(s.ABTransportPropagationBQueueLatencyNS, latency(m, "B_APP_RECV", "A_TX_SOFTWARE"));
    EXPECT_EQ(s.BKernelReceivePathLatencyNS, latency(m, "B_APP_RECV", "B_RX_SOFTWARE"));
    EXPECT_EQ(s.BProcessingLatencyNS, latency(m, "B_PERSIST_END", "B_APP_RECV"));
    EXPECT_EQ(s.EndToEndLatencyNS, latency(m, "B_PERSIST_END", "A_APP_PREP_BEGIN"));
  }
}

TEST(Differential, GeneratorIsDeterministic) {
  TempDir dir;
  for (const char* out : {"a", "b"}) {
    const std::string generate =
        std::string(GENERATOR_PATH) + " -messages 500 -files 2 -seed 9 -output-dir " + dir.Join(out);
    ASSERT_EQ(std::system(generate.c_str()), 0);
  }
  EXPECT_EQ(ReadFile(dir.Join("a/raw-1.jsonl")), ReadFile(dir.Join("b/raw-1.jsonl")));
  EXPECT_NE(ReadFile(dir.Join("a/raw-0.jsonl")), "<missing>");
}

}  // namespace
