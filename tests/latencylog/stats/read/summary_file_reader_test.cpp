/*
 * Decodes single summary lines with SummaryLineDecoder and checks the record or the fault that
 * comes out. Decode below is the common path: it pads the line, runs either the decoder's usual
 * entry or its grammar-only one, and keeps the line together with the result, since the record may
 * hold views into it. The tests compare one written line field by field, the two entries with each
 * other, the wording for numbers that do not fit, and the handling of repeated keys.
 */
#include "latencylog/stats/read/summary_file_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace latencylog {
namespace {

constexpr std::string_view kWritten =
    R"({"message_type":"file","message_id":83,"from":"node-a-1","to":"node-b-1","file_name":"capture-83.tar.gz",)"
    R"("body_size":5779571,"timestamps":{"A_APP_PREP_BEGIN":1797465600020750000,"A_TX_SCHED":1797465600020921337,)"
    R"("B_PERSIST_END":1797465600022618698},"a_processing_latency_ns":171337,"end_to_end_latency_ns":1868698,)"
    R"("missing_timestamps":["A_TX_SOFTWARE","B_RX_SOFTWARE","B_APP_RECV"]})";

struct Decoded {
  // Declared beside the record so that both live equally long. Moving a Decoded hands over the
  // string's heap buffer without moving its bytes, so views into it survive the return.
  simdjson::padded_string line;      // padded as the line reader pads it; the record may point into it
  std::optional<std::string> fault;  // the fault's message
  StatsRecord record;
};

// The record's strings may also point into `decoder`, until its next call.
Decoded Decode(SummaryLineDecoder& decoder, std::string_view line, bool byGrammar = false) {
  Decoded decoded{simdjson::padded_string(line), std::nullopt, StatsRecord{}};
  // The view covers the text alone; the padding lies behind its end, where simdjson may read past
  // the last character.
  const std::string_view text(decoded.line.data(), decoded.line.size());
  const Error fault = byGrammar ? decoder.DecodeByGrammar(text, decoded.record) : decoder.Decode(text, decoded.record);
  if (fault) {
    decoded.fault = fault.message();
    // A decode that fails midway may have filled some fields. Blanking the record lets two failed
    // decodes of a line compare equal whenever their faults do.
    decoded.record = StatsRecord{};
  }
  return decoded;
}

TEST(SummaryLineDecoder, ReadsTheLinesLatencySummaryWrites) {
  SummaryLineDecoder decoder;
  const Decoded decoded = Decode(decoder, kWritten);
  ASSERT_FALSE(decoded.fault) << *decoded.fault;
  const StatsRecord& r = decoded.record;
  EXPECT_EQ(r.MessageType, "file");
  EXPECT_EQ(r.MessageID, 83u);
  EXPECT_EQ(r.From, "node-a-1");
  EXPECT_EQ(r.To, "node-b-1");
  // The line's numbers fit together: A_TX_SCHED minus A_APP_PREP_BEGIN is 171337, its a_processing
  // latency, and B_PERSIST_END minus A_APP_PREP_BEGIN is 1868698, its end-to-end latency.
  EXPECT_EQ(r.Timestamps.Find(BusinessEvent::kATxSched), 1797465600020921337);
  EXPECT_EQ(r.Timestamps.Find(BusinessEvent::kATxSoftware), std::nullopt);
  EXPECT_EQ(r.Latencies[0], 171337);
  // A latency key that the line lacks gives no value, which differs from a latency of 0.
  EXPECT_EQ(r.Latencies[1], std::nullopt);
  EXPECT_EQ(r.Latencies[kEndToEndStage], 1868698);
}

// The shortcut takes what it can and simdjson the rest: both must read every
// line alike, record for record and fault for fault.
TEST(SummaryLineDecoder, ShortcutAndGrammarAgree) {
  // Ends inside the timestamps object with two braces open, so "}}" completes the line, a lone "}"
  // leaves it cut short, and "}," goes on with further members of the message.
  const std::string base = R"({"message_type":"chat","message_id":7,"from":"a","to":"b","timestamps":{)";
  // The numbers sit on the edges of their types: -9223372036854775808 is the least int64_t and
  // 9223372036854775808 one more than the greatest, while 18446744073709551615 is the greatest
  // uint64_t. The rest vary escapes, spacing, repeated or unknown keys, missing members and text
  // after the end.
  const std::string lines[] = {
      std::string(kWritten),
      base + "}}",
      base + R"("A_TX_SCHED":5,"A_TX_SCHED":3,"NOT_AN_EVENT":1},"timestamps":{"A_TX_SCHED":4}})",  // duplicates
      base + R"(},"from":"c","from":"d"})",
      base + R"(},"end_to_end_latency_ns":-9223372036854775808})",
      base + R"(},"end_to_end_latency_ns":9223372036854775808})",
      base + R"(},"end_to_end_latency_ns":-0})",
      base + R"(},"end_to_end_latency_ns":01})",
      base + R"(},"end_to_end_latency_ns":1.5})",
      base + R"(},"end_to_end_latency_ns":1e3})",
      base + R"(},"body_size":"5"})",
      base + R"(},"missing_timestamps":["A_TX_SCHED",1]})",
      base + R"(},"missing_timestamps":[]})",
      base + R"(},"other":{"x":[1,null]}})",
      base + R"(},"file_name":null})",
      base + R"(},"file_name":"a \"b\" \\c\/d\n\t\b\f\r","missing_timestamps":["A\"B"]})",
      base + R"(},"file_name":"\u0041"})",
      base + R"(},"file_name":"bad \x escape"})",
      base + R"(},"file_name":"ends in a backslash\"})",
      base + "}} ",
      base + "}}x",
      base + "}",
      R"({ "message_type" : "chat", "message_id": 7, "from": "a", "to": "b", "timestamps": {} })",
      R"({"message_type":"ch\u0061t","message_id":7,"from":"a","to":"b\"","timestamps":{}})",
      R"({"message_type":"chat","message_id":18446744073709551615,"from":"a","to":"b","timestamps":{}})",
      R"({"message_type":"chat","message_id":-1,"from":"a","to":"b","timestamps":{}})",
      R"({"message_type":"chat","message_id":7,"from":"a","to":"b"})",
      R"({"message_type":"chat","from":"a","to":"b","timestamps":{}})",
      "{\"message_type\":\"\xC3\x28\",\"message_id\":7,\"from\":\"a\",\"to\":\"b\",\"timestamps\":{}}",  // ill-formed
                                                                                                         // UTF-8
      R"({"message_type":"é","message_id":7,"from":"a","to":"b","timestamps":{}})",
      "[1]",
      "{}",
  };
  // One decoder for all, each line twice: the second time, every key is
  // first guessed from the line's own order, and across lines from others'.
  SummaryLineDecoder shortcut, grammar;
  for (const std::string& line : lines) {
    // The expected record may point into the decoder that made it until that decoder's next call.
    // It stays valid through both decodes below because they use the other one.
    const Decoded expected = Decode(grammar, line, true);
    for (int time = 0; time < 2; ++time) {
      const Decoded decoded = Decode(shortcut, line);
      EXPECT_EQ(decoded.fault, expected.fault) << line;
      EXPECT_TRUE(decoded.record == expected.record) << line;
    }
  }
}

// A number of the JSON grammar that 64 bits cannot hold is out of range, as
// the raw log reader says, not a line that is not JSON.
TEST(SummaryLineDecoder, NumbersOutOfRangeAreSaidToBe) {
  const std::string base = R"({"message_type":"chat","message_id":7,"from":"a","to":"b","timestamps":{)";
  const std::string signedRange = " is out of range for a signed 64-bit integer";
  // Being out of range is told apart from two neighbours: 01 breaks the JSON grammar, and 1.5 is a
  // proper number but no integer. The short message_id lines show that the range is reported even
  // though other members are missing, and "more" that a key the record has no use for is checked
  // too.
  const std::pair<std::string, std::string> cases[] = {
      {base + R"(},"end_to_end_latency_ns":9223372036854775808})", "\"end_to_end_latency_ns\"" + signedRange},
      {base + R"(},"end_to_end_latency_ns":-9223372036854775809})", "\"end_to_end_latency_ns\"" + signedRange},
      {base + R"(}, "body_size" : 1e400})", "\"body_size\"" + signedRange},
      {base + R"("A_TX_SCHED":18446744073709551616}})", "timestamp \"A_TX_SCHED\"" + signedRange},
      {base + R"("A_TX_SCHED":9223372036854775808}})", "timestamp \"A_TX_SCHED\"" + signedRange},
      {R"({"message_id":-1})", "\"message_id\" is out of range for an unsigned 64-bit integer"},
      {R"({"message_id":99999999999999999999})", "\"message_id\" is out of range for an unsigned 64-bit integer"},
      {base + R"(},"other":[1],"more":-1e999})", "\"more\" is a number out of range for 64 bits"},
      {base + R"(},"end_to_end_latency_ns":01})", "not valid JSON (Problem while parsing a number)"},
      {base + R"(},"end_to_end_latency_ns":1.5})", "\"end_to_end_latency_ns\" must be an integer"},
  };
  SummaryLineDecoder decoder;
  // Compares the whole message, and a line that decodes without a fault fails as well, since an
  // empty optional equals no string.
  for (const auto& [line, fault] : cases) EXPECT_EQ(Decode(decoder, line).fault, fault) << line;
}

TEST(SummaryLineDecoder, DuplicatesKeepTheEarliestTimestampAndTheLastString) {
  SummaryLineDecoder decoder;
  // The values 5, 3 and 4 are spread over two timestamps objects. Expecting 3 shows that the least
  // wins across both, not the first, the last or the last object's.
  const Decoded decoded =
      Decode(decoder, R"({"message_type":"chat","message_id":7,"from":"a","to":"b","from":"c",)"
                      R"("timestamps":{"A_TX_SCHED":5,"A_TX_SCHED":3},"timestamps":{"A_TX_SCHED":4}})");
  ASSERT_FALSE(decoded.fault) << *decoded.fault;
  EXPECT_EQ(decoded.record.From, "c");
  EXPECT_EQ(decoded.record.Timestamps.Find(BusinessEvent::kATxSched), 3);
}

}  // namespace
}  // namespace latencylog
