// The executable streams its inputs through one fold; the library operations
// load every event first. On generated workloads both must write the same bytes.

#include <gtest/gtest.h>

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
