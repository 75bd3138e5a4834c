// The executable on generated workloads: against a reference fold, and against
// itself on the same messages spelt differently or compressed.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "compress.h"
#include "latencylog/summary/summary_writer.h"
#include "owned_event.h"
#include "run_tool.h"
#include "temp_dir.h"

namespace {

// Adversarial rewrites only change how lines are spelt, so both outputs must
// equal those of the plain workload of the same seed.
TEST(Differential, RewrittenLinesGiveTheSameOutputsAsPlainOnes) {
  // Both variants live in one directory, in subdirectories named after the -adversarial value, so
  // that they can be compared after the loop.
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
  // The raw logs must differ, or equal outputs would prove nothing about the rewriting.
  EXPECT_NE(ReadFile(dir.Join("no/raw-0.jsonl")), ReadFile(dir.Join("yes/raw-0.jsonl")));
  EXPECT_EQ(ReadFile(dir.Join("no/summary.jsonl")), ReadFile(dir.Join("yes/summary.jsonl")));
  EXPECT_EQ(ReadFile(dir.Join("no/summary.html")), ReadFile(dir.Join("yes/summary.html")));
}

TEST(Differential, CompressedLogsGiveTheSameOutputs) {
  TempDir dir;
  const std::string generate =
      std::string(GENERATOR_PATH) + " -messages 3000 -files 2 -seed 5 -adversarial yes -output-dir " + dir.Join("raw");
  ASSERT_EQ(std::system(generate.c_str()), 0);
  // One log in each format, so a single run covers both decompressors and the merging of messages
  // across them.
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

// The executable's fold, with its record store, index and string pool, against
// the rules written out as plainly as they read: an oracle that shares no code
// with it, on plain workloads and adversarial ones that rewrite lines in
// hostile but valid ways.
TEST(Differential, ExecutableAgreesWithAPlainReferenceFold) {
  // What the oracle keeps for one message: the first non-empty file name, the last positive body
  // size, and the earliest timestamp for each event name.
  struct Reference {
    std::string fileName;
    int64_t bodySize = 0;
    std::map<std::string, int64_t> timestamps;
  };
  // Events with other names are skipped before the map is touched, so they can't create a message.
  const std::set<std::string> business = {"A_APP_PREP_BEGIN", "A_TX_SCHED",      "A_TX_SOFTWARE",
                                          "A_TX_HARDWARE",    "B_RX_HARDWARE",   "B_RX_SOFTWARE",
                                          "B_APP_RECV",       "B_PERSIST_BEGIN", "B_PERSIST_END"};
  const std::pair<const char*, const char*> workloads[] = {{"1", "no"}, {"2", "no"}, {"3", "yes"}, {"11", "yes"}};
  for (const auto& [seed, adversarial] : workloads) {
    TempDir dir;
    const std::string generate = std::string(GENERATOR_PATH) + " -messages 3000 -files 3 -seed " + seed +
                                 " -adversarial " + adversarial + " -output-dir " + dir.Join("raw");
    ASSERT_EQ(std::system(generate.c_str()), 0);
    const std::vector<std::string> inputs = {dir.Join("raw/raw-0.jsonl"), dir.Join("raw/raw-1.jsonl"),
                                             dir.Join("raw/raw-2.jsonl")};
    const ToolRun run =
        RunTool(dir.path(), {"-input", inputs[0], "-input", inputs[1], "-input", inputs[2], "-output", "s.jsonl"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;

    std::vector<OwnedEvent> events;
    ASSERT_FALSE(LoadOwnedEvents(inputs, &events));
    // Keyed as the summary file sorts: std::string compares bytes as unsigned.
    std::map<std::tuple<std::string, std::string, uint64_t, std::string>, Reference> messages;
    // The input order of the events matters, because the first file name and the last positive
    // size win. Body sizes 0, 500, 0, 700 for one message give 0 on creation, then 500, then 500
    // again as zero is ignored, and finally 700.
    for (const OwnedEvent& e : events) {
      if (!business.contains(e.Name)) continue;
      const auto [at, created] = messages.try_emplace({e.From, e.To, e.MessageID, e.MessageType});
      Reference& m = at->second;
      // A first size that is zero or negative is kept as it is until a positive one replaces it.
      if (created) m.bodySize = e.BodySize;
      if (m.fileName.empty()) m.fileName = e.FileName;
      if (e.BodySize > 0) m.bodySize = e.BodySize;
      // Comes after the name and size: an event without a timestamp still creates its message and
      // contributes those two.
      if (!e.HasTsUnixNano) continue;
      const auto [ts, first] = m.timestamps.try_emplace(e.Name, e.TsUnixNano);
      // Repeated events keep the minimum: 30, 10, 20 for one name leave 10, whatever order the
      // logs are read in.
      if (!first) ts->second = std::min(ts->second, e.TsUnixNano);
    }
    // Guards against a hollow pass, since an empty map would match an empty summary file.
    ASSERT_GT(messages.size(), 2900u);

    // The expected lines are completed and formatted by latencylog's own functions, so what is
    // checked independently here is the grouping, the merging and the order.
    latencylog::TextBuffer expected;
    for (const auto& [key, m] : messages) {
      latencylog::Summary s;
      std::tie(s.From, s.To, s.MessageID, s.MessageType) = key;
      s.FileName = m.fileName;
      s.BodySize = m.bodySize;
      // Only names from the business set get this far, and the lookup result is dereferenced
      // unchecked, so a name added to that set must also be known to FindBusinessEvent.
      for (const auto& [name, ts] : m.timestamps) s.Timestamps.RecordEarliest(*latencylog::FindBusinessEvent(name), ts);
      latencylog::completeSummary(s);
      latencylog::AppendSummaryLine(expected, s);
    }
    // Compared inside EXPECT_TRUE so that a mismatch prints the seed and not thousands of summary
    // lines.
    EXPECT_TRUE(ReadFile(dir.Join("s.jsonl")) == expected.view()) << "seed " << seed;
  }
}

// The other tests here rely on this: a seed stands for one workload, and a failure can be
// reproduced from the seed alone.
TEST(Differential, GeneratorIsDeterministic) {
  TempDir dir;
  for (const char* out : {"a", "b"}) {
    const std::string generate =
        std::string(GENERATOR_PATH) + " -messages 500 -files 2 -seed 9 -output-dir " + dir.Join(out);
    ASSERT_EQ(std::system(generate.c_str()), 0);
  }
  EXPECT_EQ(ReadFile(dir.Join("a/raw-1.jsonl")), ReadFile(dir.Join("b/raw-1.jsonl")));
  // ReadFile gives "<missing>" for an absent file, and two absent files would compare equal; this
  // shows that the generator did leave a log there.
  EXPECT_NE(ReadFile(dir.Join("a/raw-0.jsonl")), "<missing>");
}

}  // namespace
