/*
 * Checks the JSON line written for one message summary, byte for byte, and the file that holds
 * such lines. One helper builds a summary directly and another folds the same values from events,
 * so the file test compares output that went through the fold with lines that did not. Timestamps
 * are recorded before completeSummary runs, because the latencies and the missing list come from
 * what is recorded by then.
 */
#include "latencylog/summary/summary_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "owned_event.h"
#include "temp_dir.h"

namespace latencylog {
namespace {

// Indexed by BusinessEvent value, which is not the name order the JSON uses. The six latencies
// these give (50, 10, 240, 90, 100, 400) all differ, so one taken from the wrong pair of events
// shows up.
constexpr int64_t kTimestamps[kBusinessEventCount] = {100, 150, 160, 161, 300, 310, 400, 450, 500};

Summary CompleteFileSummary(uint64_t id = 18446744073709551615u) {
  Summary s;
  s.MessageType = "file";
  s.MessageID = id;
  s.From = "node-a";
  s.To = "<b>";
  // The two-byte UTF-8 letters must come out unchanged, while the newline must come out as an
  // escape.
  s.FileName = "r\xC3\xA9sum\xC3\xA9\n.pdf";
  s.BodySize = -1;
  for (std::size_t i = 0; i < kBusinessEventCount; ++i)
    s.Timestamps.RecordEarliest(static_cast<BusinessEvent>(i), kTimestamps[i]);
  completeSummary(s);
  return s;
}

// The events of `count` messages like CompleteFileSummary, numbered 1 to count, folded.
FoldedMessages FileMessages(uint64_t count) {
  const Summary like = CompleteFileSummary();
  std::vector<OwnedEvent> events;
  for (uint64_t id = 1; id <= count; ++id) {
    for (std::size_t i = 0; i < kBusinessEventCount; ++i) {
      events.push_back({kTimestamps[i], true, "", "", std::string(kBusinessEventNames[i]), like.MessageType, id,
                        like.From, like.To, like.FileName, like.BodySize});
    }
  }
  return FoldOf(events);
}

std::string LineOf(const Summary& summary) {
  TextBuffer line;
  AppendSummaryLine(line, summary);
  return std::string(line.view());
}

TEST(AppendSummaryLine, WritesEveryMemberInOrder) {
  // Transport is B_APP_RECV minus A_TX_SOFTWARE, 400 - 160 = 240, and end to end is 500 - 100 =
  // 400. The hardware stamps 161 and 300 are written but enter no latency.
  EXPECT_EQ(
      LineOf(CompleteFileSummary()),
      "{\"message_type\":\"file\",\"message_id\":18446744073709551615,\"from\":\"node-a\",\"to\":\"\\u003cb\\u003e\","
      "\"file_name\":\"r\xC3\xA9sum\xC3\xA9\\n.pdf\",\"body_size\":-1,\"timestamps\":{\"A_APP_PREP_BEGIN\":100,"
      "\"A_TX_HARDWARE\":161,\"A_TX_SCHED\":150,\"A_TX_SOFTWARE\":160,\"B_APP_RECV\":400,\"B_PERSIST_BEGIN\":450,"
      "\"B_PERSIST_END\":500,\"B_RX_HARDWARE\":300,\"B_RX_SOFTWARE\":310},\"a_processing_latency_ns\":50,"
      "\"a_queue_latency_ns\":10,\"a_b_transport_propagation_b_queue_latency_ns\":240,"
      "\"b_kernel_receive_path_latency_ns\":90,\"b_processing_latency_ns\":100,\"end_to_end_latency_ns\":400}\n");
}

// A negative stamp counts as present, and two equal ones give a latency of 0 that is still
// written. The hardware stamps and B_PERSIST_BEGIN are absent too, yet are not listed as missing.
TEST(AppendSummaryLine, LeavesOutEmptyFileNameAbsentLatenciesAndNoMissing) {
  Summary s;
  s.MessageType = "text";
  s.MessageID = 2;
  s.Timestamps.RecordEarliest(BusinessEvent::kATxSched, -3);
  s.Timestamps.RecordEarliest(BusinessEvent::kAAppPrepBegin, -3);
  completeSummary(s);
  EXPECT_EQ(LineOf(s),
            "{\"message_type\":\"text\",\"message_id\":2,\"from\":\"\",\"to\":\"\",\"body_size\":0,"
            "\"timestamps\":{\"A_APP_PREP_BEGIN\":-3,\"A_TX_SCHED\":-3},\"a_processing_latency_ns\":0,"
            "\"missing_timestamps\":[\"A_TX_SOFTWARE\",\"B_RX_SOFTWARE\",\"B_APP_RECV\",\"B_PERSIST_END\"]}\n");
}

// Timestamps that share their leading digits and ones that do not, in one line.
TEST(AppendSummaryLine, WritesEveryTimestampWhole) {
  // Indexed by enum value but written by name, so 1797465600000000000 and 1797465600099999999 come
  // out next to each other, alike in their first 11 digits.
  const int64_t ts[] = {INT64_MIN,           -100000000,          99999999,  100000000, 1797465600000000000,
                        1797465600099999999, 1797465600100000000, 100000001, INT64_MAX};
  Summary s;
  std::string expected = "\"timestamps\":{";
  for (BusinessEvent event : kBusinessEventsByName) {
    const int64_t value = ts[static_cast<std::size_t>(event)];
    s.Timestamps.RecordEarliest(event, value);
    if (expected.back() != '{') expected += ',';
    expected += "\"" + std::string(NameOf(event)) + "\":" + std::to_string(value);
  }
  EXPECT_NE(LineOf(s).find(expected + "}"), std::string::npos) << LineOf(s);
}

TEST(WriteSummariesJSONL, CreatesDirectoriesAndFileWithTheirModes) {
  TempDir dir;
  // A fixed umask makes the modes predictable: 0777 becomes 0755 for directories and 0666 becomes
  // 0644 for the file.
  const mode_t previous = ::umask(022);
  const std::string path = dir.Join("new/deeper/out.jsonl");
  ASSERT_FALSE(WriteSummariesJSONL(path, FileMessages(2), Process{}));
  ::umask(previous);
  EXPECT_EQ(ReadFile(path), LineOf(CompleteFileSummary(1)) + LineOf(CompleteFileSummary(2)));
  struct stat info;
  ASSERT_EQ(::stat(dir.Join("new/deeper").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(WriteSummariesJSONL, TruncatesAndWritesEmptyFileForNoSummaries) {
  TempDir dir;
  const std::string path = dir.Write("out.jsonl", "old contents");
  ASSERT_FALSE(WriteSummariesJSONL(path, FoldedMessages(), Process{}));
  EXPECT_EQ(ReadFile(path), "");
}

}  // namespace
}  // namespace latencylog
