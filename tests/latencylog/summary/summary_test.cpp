/*
 * Exercises the path from raw events to sorted summaries with their latencies and missing names.
 * At and WithBody build events that share one message key unless told otherwise, so a test varies
 * just the field it is about. Summarize takes a list in one go; the MessageFold tests add events
 * by hand and call Finish last, on the moved fold. The tests at the end read log files into
 * FoldedMessages, which SummariesOf or Fill turns into summaries.
 */
#include "latencylog/summary/summary.h"

#include <gtest/gtest.h>

#include <random>

#include "owned_event.h"
#include "temp_dir.h"

namespace latencylog {
namespace {

// The defaults give the same type, id, from and to, so events made with just a name and a time
// belong to one message.
OwnedEvent At(std::string name, int64_t ts, uint64_t id = 1, std::string from = "a", std::string to = "b") {
  OwnedEvent event;
  event.Name = std::move(name);
  event.TsUnixNano = ts;
  event.HasTsUnixNano = true;
  event.MessageType = "text";
  event.MessageID = id;
  event.From = std::move(from);
  event.To = std::move(to);
  return event;
}

OwnedEvent WithBody(OwnedEvent event, int64_t bodySize, std::string fileName = "") {
  event.BodySize = bodySize;
  event.FileName = std::move(fileName);
  return event;
}

std::vector<std::string_view> Names(const BusinessEventSet& set) { return set.Names(); }

TEST(BusinessEvents, AreTheNineNamesExactly) {
  for (std::string_view name : kBusinessEventNames) EXPECT_TRUE(IsBusinessEvent(name)) << name;
  for (std::string_view name : {"", "a_tx_sched", "A_TX_SCHED ", "A_TX", "NODE_START"}) {
    EXPECT_FALSE(IsBusinessEvent(name)) << name;
  }
}

TEST(BusinessEvents, NameOrderIsAscendingBytes) {
  std::vector<std::string_view> names;
  for (BusinessEvent event : kBusinessEventsByName) names.push_back(NameOf(event));
  // This is byte order, not the order of a message's journey: H sorts before S, which puts
  // A_TX_HARDWARE ahead of A_TX_SCHED, and SCHED precedes SOFTWARE because C is below O.
  EXPECT_EQ(names, (std::vector<std::string_view>{"A_APP_PREP_BEGIN", "A_TX_HARDWARE", "A_TX_SCHED", "A_TX_SOFTWARE",
                                                  "B_APP_RECV", "B_PERSIST_BEGIN", "B_PERSIST_END", "B_RX_HARDWARE",
                                                  "B_RX_SOFTWARE"}));
}

TEST(SummarizeEvents, SkipsEventsThatAreNotBusinessEvents) {
  EXPECT_TRUE(Summarize({}).empty());
  EXPECT_TRUE(Summarize({OwnedEvent{}, At("NODE_START", 1), At("a_tx_sched", 2)}).empty());
}

TEST(SummarizeEvents, KeepsEarliestTimestampWhateverTheOrder) {
  // The earliest sits in the middle, so neither keeping the first nor keeping the last would pass.
  const auto summaries = Summarize({At("A_TX_SCHED", 900), At("A_TX_SCHED", 500), At("A_TX_SCHED", 700)});
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].Timestamps.Find(BusinessEvent::kATxSched), 500);
}

TEST(SummarizeEvents, SeparatesMessagesByEveryKeyField) {
  OwnedEvent otherType = At("A_TX_SCHED", 1);
  otherType.MessageType = "file";
  // The last event repeats the key of the first with another time, so six events make five
  // messages.
  const auto summaries = Summarize({At("A_TX_SCHED", 1), At("A_TX_SCHED", 1, 2), At("A_TX_SCHED", 1, 1, "c"),
                                    At("A_TX_SCHED", 1, 1, "a", "c"), otherType, At("A_TX_SCHED", 0)});
  EXPECT_EQ(summaries.size(), 5u);
}

TEST(SummarizeEvents, AnEventWithoutTimestampCountsItsMessageButRecordsNoTime) {
  OwnedEvent untimed = WithBody(At("A_APP_PREP_BEGIN", 0), 40, "f.bin");
  untimed.HasTsUnixNano = false;
  const Summary alone = Summarize({untimed})[0];
  EXPECT_TRUE(alone.Timestamps.Present().Empty());
  EXPECT_EQ(alone.BodySize, 40);
  EXPECT_EQ(alone.FileName, "f.bin");
  // A_APP_PREP_BEGIN was seen but counts as missing, since it has no time. The hardware stamps and
  // B_PERSIST_BEGIN are absent too, yet they are not among the names reported as missing.
  EXPECT_EQ(Names(alone.MissingTimestamps).size(), 6u);

  // Given elsewhere, the timestamp is the one recorded; an explicit 0 is a time like any other.
  const Summary later = Summarize({untimed, At("A_APP_PREP_BEGIN", 700), At("B_PERSIST_END", 900)})[0];
  // 900 - 700 = 200; had the untimed event recorded its 0, the result would be 900.
  EXPECT_EQ(later.EndToEndLatencyNS, 200);
  EXPECT_EQ(Summarize({At("A_APP_PREP_BEGIN", 0), At("A_APP_PREP_BEGIN", 5)})[0].Timestamps.Find(
                BusinessEvent::kAAppPrepBegin),
            0);
}

TEST(SummarizeEvents, BodySizeIsTheLastPositiveOneElseTheFirst) {
  struct Case {
    std::vector<int64_t> sizes;
    int64_t expected;
  };
  // {0, 700, 300} gives 300, the last positive size, not the largest. Without a positive one the
  // first stands, even if negative: {-5, 0} gives -5.
  const Case cases[] = {{{0, 700, 300}, 300}, {{-5, 0}, -5}, {{0, -3}, 0}, {{4, -1, 0}, 4}};
  for (const Case& c : cases) {
    std::vector<OwnedEvent> events;
    for (int64_t size : c.sizes) events.push_back(WithBody(At("A_TX_SCHED", 1), size));
    EXPECT_EQ(Summarize(events)[0].BodySize, c.expected);
  }
}

TEST(SummarizeEvents, FileNameIsTheFirstNonEmptyOne) {
  const auto summaries =
      Summarize({WithBody(At("A_TX_SCHED", 1), 0), WithBody(At("A_TX_SOFTWARE", 2), 0),
                 WithBody(At("B_APP_RECV", 3), 0, "x.bin"), WithBody(At("B_PERSIST_END", 4), 0, "y.bin")});
  EXPECT_EQ(summaries[0].FileName, "x.bin");
}

// Followed logs are read in turns, their lines interleaved as they come; the
// fold gives what reading them one after another gives, and a snapshot of some
// messages gives those, in the same order.
TEST(MessageFold, TheInputsOrderDecidesNotHowTheirLinesInterleave) {
  // Message 1 has no positive size, so its first one, -2, must survive even when input 1 is read
  // first. Message 2 has names and positive sizes in both inputs, where a.bin and 700 must win.
  // Message 3 has no B_PERSIST_END, so the snapshot leaves it out.
  const std::vector<std::vector<OwnedEvent>> inputs = {
      {WithBody(At("A_TX_SCHED", 5, 1), -2), WithBody(At("A_TX_SCHED", 1, 2), 0, "a.bin"),
       WithBody(At("A_TX_SOFTWARE", 2, 2), 300, "b.bin"), WithBody(At("A_TX_SCHED", 9, 3), 0)},
      {WithBody(At("B_APP_RECV", 6, 1), 0, "c.bin"), WithBody(At("B_APP_RECV", 3, 2), 700, "d.bin"),
       WithBody(At("B_PERSIST_END", 4, 2), 0), WithBody(At("B_PERSIST_END", 7, 1), 0)}};
  std::vector<OwnedEvent> inTurn = inputs[0];
  inTurn.insert(inTurn.end(), inputs[1].begin(), inputs[1].end());
  const std::vector<Summary> expected = Summarize(inTurn);
  ASSERT_EQ(expected[0].BodySize, -2);
  ASSERT_EQ(expected[1].FileName, "a.bin");
  ASSERT_EQ(expected[1].BodySize, 700);
  std::mt19937 random(3);
  for (int shuffle = 0; shuffle < 50; ++shuffle) {
    MessageFold fold;
    std::size_t next[2] = {0, 0};
    while (next[0] < inputs[0].size() || next[1] < inputs[1].size()) {
      std::size_t input = random() % 2;
      // The chosen input may be used up; the loop condition then ensures that the other still has
      // a line.
      if (next[input] == inputs[input].size()) input = 1 - input;
      // The input's index goes with the event, so that the fold can rank it by input rather than
      // by arrival. Lines of one input still arrive in their own order.
      fold.Add(ViewOf(inputs[input][next[input]++]), input);
    }
    std::vector<Summary> kept;
    const auto keep = [](const TimestampTable& timestamps) {
      return timestamps.Present().Contains(BusinessEvent::kBPersistEnd);
    };
    // The snapshot must leave the fold as it was: the comparison after Finish expects the full
    // result, message 3 included.
    const Error error = fold.ForEachKept(keep, [&](const Summary& summary) {
      kept.push_back(summary);
      return Error();
    });
    ASSERT_FALSE(error);
    EXPECT_EQ(kept, (std::vector<Summary>{expected[0], expected[1]}));
    EXPECT_EQ(SummariesOf(std::move(fold).Finish()), expected);
  }
}

TEST(SummarizeEvents, DerivesLatenciesAndMissingNames) {
  const auto complete = Summarize({At("A_APP_PREP_BEGIN", 100), At("A_TX_SCHED", 150), At("A_TX_SOFTWARE", 160),
                                   At("A_TX_HARDWARE", 161), At("B_RX_HARDWARE", 300), At("B_RX_SOFTWARE", 310),
                                   At("B_APP_RECV", 400), At("B_PERSIST_BEGIN", 450), At("B_PERSIST_END", 500)});
  // By the times above: 150 - 100 = 50, 160 - 150 = 10, 400 - 160 = 240, 400 - 310 = 90, 500 - 400
  // = 100 and 500 - 100 = 400. The kernel path lies inside the 240, so end to end is 50 + 10 + 240
  // + 100. Hardware stamps and B_PERSIST_BEGIN enter none of them.
  const Summary& s = complete[0];
  EXPECT_EQ(s.AProcessingLatencyNS, 50);
  EXPECT_EQ(s.AQueueLatencyNS, 10);
  EXPECT_EQ(s.ABTransportPropagationBQueueLatencyNS, 240);
  EXPECT_EQ(s.BKernelReceivePathLatencyNS, 90);
  EXPECT_EQ(s.BProcessingLatencyNS, 100);
  EXPECT_EQ(s.EndToEndLatencyNS, 400);
  EXPECT_TRUE(s.MissingTimestamps.Empty());

  const Summary hardwareOnly = Summarize({At("A_TX_HARDWARE", 7)})[0];
  EXPECT_EQ(hardwareOnly.Timestamps.Present().Names(), std::vector<std::string_view>{"A_TX_HARDWARE"});
  // An optional that holds 0 is still true, so this checks that no latency is set, not that they
  // are zero.
  EXPECT_FALSE(hardwareOnly.AProcessingLatencyNS || hardwareOnly.AQueueLatencyNS ||
               hardwareOnly.ABTransportPropagationBQueueLatencyNS || hardwareOnly.BKernelReceivePathLatencyNS ||
               hardwareOnly.BProcessingLatencyNS || hardwareOnly.EndToEndLatencyNS);
  EXPECT_EQ(Names(hardwareOnly.MissingTimestamps),
            (std::vector<std::string_view>{"A_APP_PREP_BEGIN", "A_TX_SCHED", "A_TX_SOFTWARE", "B_RX_SOFTWARE",
                                           "B_APP_RECV", "B_PERSIST_END"}));
}

TEST(SubtractIfPresent, KeepsNegativeZeroAndWrapsAround) {
  struct Case {
    int64_t begin, end, expected;
  };
  // INT64_MAX - INT64_MIN does not fit in 64 bits. Signed overflow is undefined in C++, so a plain
  // signed subtraction would not guarantee the wrapped results expected here.
  const Case cases[] = {
      {200, 100, -100},
      {5, 5, 0},
      {INT64_MIN, INT64_MAX, -1},  // 2^64 - 1 wraps to -1
      {INT64_MAX, INT64_MIN, 1},
  };
  for (const Case& c : cases) {
    TimestampTable ts;
    ts.RecordEarliest(BusinessEvent::kAAppPrepBegin, c.begin);
    ts.RecordEarliest(BusinessEvent::kATxSched, c.end);
    EXPECT_EQ(subtractIfPresent(ts, BusinessEvent::kATxSched, BusinessEvent::kAAppPrepBegin), c.expected);
    // A_TX_SOFTWARE was not recorded, and one absent end is enough for no result.
    EXPECT_EQ(subtractIfPresent(ts, BusinessEvent::kATxSoftware, BusinessEvent::kAAppPrepBegin), std::nullopt);
  }
}

TEST(SummarizeEvents, SortsByFromToUnsignedIDThenTypeBytewise) {
  OwnedEvent typeB = At("A_TX_SCHED", 1, 2, "a", "b");
  typeB.MessageType = "b";
  OwnedEvent typeA = typeB;
  typeA.MessageType = "a";
  // To is compared before the id, so a||9 precedes a|b|2. Read as signed, UINT64_MAX would be -1
  // and come first within a|b. Bytes compare as unsigned too, which puts \xC3 after b. The type
  // breaks the tie between the two events with id 2.
  const auto summaries =
      Summarize({At("A_TX_SCHED", 1, UINT64_MAX, "a", "b"), At("A_TX_SCHED", 1, 9, "b", "a"),
                 At("A_TX_SCHED", 1, 9, "ab", "a"), At("A_TX_SCHED", 1, 9, "B", "a"),
                 At("A_TX_SCHED", 1, 9, "\xC3\xA9", "a"), typeB, typeA, At("A_TX_SCHED", 1, 9, "a", "")});
  std::vector<std::string> order;
  for (const Summary& s : summaries) {
    order.push_back(s.From + "|" + s.To + "|" + std::to_string(s.MessageID) + "|" + s.MessageType);
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"B|a|9|text", "a||9|text", "a|b|2|a", "a|b|2|b", "a|b|18446744073709551615|text",
                                      "ab|a|9|text", "b|a|9|text", "\xC3\xA9|a|9|text"}));
}

TEST(MessageFold, HandlesManyMessagesAcrossIndexGrowth) {
  MessageFold fold;
  const int kMessages = 5000;
  for (int round = 0; round < 2; ++round) {
    // Ids go in descending, so ascending output shows that the result was sorted. Round 0 creates
    // the 5000 messages; round 1 must find them again after the index has grown, and (1000 + id) -
    // id gives 1000 for each pair.
    for (int id = kMessages - 1; id >= 0; --id) {
      const OwnedEvent event =
          At(round == 0 ? "A_APP_PREP_BEGIN" : "B_PERSIST_END", round * 1000 + id, static_cast<uint64_t>(id));
      fold.Add(ViewOf(event));
    }
  }
  const auto summaries = SummariesOf(std::move(fold).Finish());
  ASSERT_EQ(summaries.size(), static_cast<std::size_t>(kMessages));
  for (std::size_t id = 0; id < summaries.size(); ++id) {
    EXPECT_EQ(summaries[id].MessageID, id);
    EXPECT_EQ(summaries[id].EndToEndLatencyNS, 1000);
  }
}

// Walking reuses one summary for all: no field of a file message may linger into the next.
TEST(SummarizeEvents, WalkingReusesOneSummaryWithoutLeftovers) {
  const std::string examples = EXAMPLES_DIR;
  FoldedMessages messages;
  ASSERT_FALSE(SummarizeEvents({examples + "/node-a.jsonl", examples + "/node-b.jsonl"}, nullptr, &messages));
  const std::vector<Summary> walked = SummariesOf(messages);
  ASSERT_EQ(walked.size(), messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // A new Summary has nothing left from the message before, so a leftover in walked shows as a
    // difference.
    Summary fresh;
    messages.Fill(i, fresh);
    EXPECT_EQ(walked[i], fresh) << i;
  }
}

// An event of a message not seen lately waits for the next line; its strings,
// unescaped into the decoder's memory here, must outlive that line's.
TEST(SummarizeEvents, KeepsTheStringsOfAnEventHeldOverTheNextLine) {
  TempDir dir;
  const std::string path =
      dir.Write("escaped.jsonl",
                "{\"event\":\"A_APP_PREP_BEGIN\",\"ts_unix_nano\":1,\"message_type\":\"fil\\u0065\",\"message_id\":1,"
                "\"from\":\"\\u0061\",\"to\":\"\\u0062\",\"file_name\":\"x\\ty.bin\"}\n"
                "{\"event\":\"A_TX_SCHED\",\"ts_unix_nano\":2,\"message_type\":\"cha\\u0074\",\"message_id\":2,"
                "\"from\":\"\\u0063\",\"to\":\"\\u0064\",\"file_name\":\"z\\tw.bin\"}\n");
  FoldedMessages messages;
  ASSERT_FALSE(SummarizeEvents({path}, nullptr, &messages));
  const std::vector<Summary> summaries = SummariesOf(messages);
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0].MessageType, "file");
  EXPECT_EQ(summaries[0].From, "a");
  EXPECT_EQ(summaries[0].To, "b");
  EXPECT_EQ(summaries[0].FileName, "x\ty.bin");
  EXPECT_EQ(summaries[1].MessageType, "chat");
  EXPECT_EQ(summaries[1].FileName, "z\tw.bin");
}

TEST(SummarizeEvents, AFailingFileLeavesNoMessages) {
  TempDir dir;
  const std::string missing = dir.Join("missing");
  FoldedMessages messages;
  // The first file is readable and holds a business event, so the empty result shows that nothing
  // from it is kept when the other file fails.
  const Error error = SummarizeEvents({dir.Write("a", "{\"event\":\"A_TX_SCHED\"}\n"), missing}, nullptr, &messages);
  EXPECT_EQ(error.message(), "latencylog: open raw log " + missing + ": No such file or directory");
  EXPECT_EQ(messages.size(), 0u);
}

}  // namespace
}  // namespace latencylog
