#include <gtest/gtest.h>

#include "latencylog/read/raw_log_reader.h"
#include "latencylog/summary/fold.h"
#include "latencylog/summary/summarize_raw_logs.h"
#include "latencylog/summary/summary_writer.h"
#include "temp_dir.h"

namespace latencylog {
namespace {

std::string Encoded(const std::vector<Summary>& summaries) {
  TextBuffer bytes;
  for (const Summary& summary : summaries) AppendSummaryLine(bytes, summary);
  return std::string(bytes.view());
}

std::vector<Summary> Walked(const SortedSummaries& sorted) {
  std::vector<Summary> summaries;
  EXPECT_FALSE(ForEachSummary(sorted, [&summaries](const Summary& summary) {
    summaries.push_back(summary);
    return Error();
  }));
  return summaries;
}

// The executable folds events as it reads them; it must agree with loading
// every event first and summarising the list.
TEST(SummarizeEventFiles, AgreesWithLoadThenSummarize) {
  const std::string examples = EXAMPLES_DIR;
  const std::vector<std::string> paths = {examples + "/node-a.jsonl", examples + "/node-b.jsonl",
                                          examples + "/node-a.jsonl"};
  std::vector<Event> events;
  ASSERT_FALSE(LoadEventsFromFiles(paths, &events));
  std::vector<Summary> streamed;
  ASSERT_FALSE(SummarizeEventFiles(paths, &streamed));
  ASSERT_FALSE(streamed.empty());
  EXPECT_EQ(Encoded(streamed), Encoded(SummarizeEvents(events)));
  // Walking reuses one summary for all: no field of a file message may linger into the next.
  SortedSummaries sorted;
  ASSERT_FALSE(SummarizeEventFiles(paths, &sorted));
  EXPECT_EQ(Walked(sorted), streamed);
}

// An event of a message not seen lately waits for the next line; its strings,
// unescaped into the decoder's memory here, must outlive that line's.
TEST(SummarizeEventFiles, KeepsTheStringsOfAnEventHeldOverTheNextLine) {
  TempDir dir;
  const std::string path = dir.Write(
      "escaped.jsonl",
      "{\"event\":\"A_APP_PREP_BEGIN\",\"ts_unix_nano\":1,\"message_type\":\"fil\\u0065\",\"message_id\":1,"
      "\"from\":\"\\u0061\",\"to\":\"\\u0062\",\"file_name\":\"x\\ty.bin\"}\n"
      "{\"event\":\"A_TX_SCHED\",\"ts_unix_nano\":2,\"message_type\":\"cha\\u0074\",\"message_id\":2,"
      "\"from\":\"\\u0063\",\"to\":\"\\u0064\",\"file_name\":\"z\\tw.bin\"}\n");
  std::vector<Summary> streamed;
  ASSERT_FALSE(SummarizeEventFiles({path}, &streamed));
  ASSERT_EQ(streamed.size(), 2u);
  EXPECT_EQ(streamed[0].MessageType, "file");
  EXPECT_EQ(streamed[0].From, "a");
  EXPECT_EQ(streamed[0].To, "b");
  EXPECT_EQ(streamed[0].FileName, "x\ty.bin");
  EXPECT_EQ(streamed[1].MessageType, "chat");
  EXPECT_EQ(streamed[1].FileName, "z\tw.bin");
}

TEST(SummarizeEventFiles, FailsLikeLoadEventsFromFiles) {
  TempDir dir;
  const std::vector<std::string> paths = {dir.Write("a", "{\"event\":\"A_TX_SCHED\"}\n"), dir.Join("missing")};
  std::vector<Event> events;
  std::vector<Summary> summaries(1);
  const Error loadError = LoadEventsFromFiles(paths, &events);
  const Error streamError = SummarizeEventFiles(paths, &summaries);
  EXPECT_TRUE(streamError);
  EXPECT_EQ(streamError.message(), loadError.message());
  EXPECT_TRUE(summaries.empty());
  SortedSummaries sorted;
  EXPECT_EQ(SummarizeEventFiles(paths, &sorted).message(), loadError.message());
  EXPECT_EQ(sorted.size(), 0u);
}

}  // namespace
}  // namespace latencylog
