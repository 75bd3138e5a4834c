/*
 * Decodes single log lines into events and checks the fields or the exact fault with its column.
 * Decode and FaultOf each use a new decoder per line, the first for lines that must pass, the
 * second for either outcome. Two tests keep one decoder over several lines instead, as the guessed
 * key order and left-over fields only matter there. The shortcut test also runs DecodeByGrammar on
 * the same lines and demands the same result from both ways.
 */
#include "latencylog/read/event_line_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "owned_event.h"

namespace latencylog {
namespace {

// Copies the event while the decoder still exists, so the result does not depend on it. A fault is
// recorded with EXPECT because the ASSERT macros cannot be used in a function that returns a
// value; the caller then still gets a copy of whatever the view holds.
OwnedEvent Decode(std::string_view line) {
  EventLineDecoder decoder;
  Event view;
  const Error fault = decoder.Decode(line, view);
  EXPECT_FALSE(fault) << line << ": " << fault.message();
  return OwnedCopyOf(view);
}

// Gives "accepted" for a line without fault, so that tables can hold both outcomes as plain
// strings.
std::string FaultOf(std::string_view line) {
  EventLineDecoder decoder;
  Event view;
  const Error fault = decoder.Decode(line, view);
  return fault ? fault.message() : "accepted";
}

TEST(EventLineDecoder, DecodesEveryField) {
  const OwnedEvent event = Decode(
      R"({"ts_unix_nano":-5,"node_role":"sender","node_id":"a-1","event":"A_TX_SCHED","message_type":"file",)"
      R"("message_id":18446744073709551615,"from":"a","to":"b","file_name":"x.bin","body_size":9223372036854775807})");
  // The values stand in the member order of OwnedEvent; the `true` after the timestamp says that
  // one was given. The line holds the largest message_id and the largest body_size that their
  // types can take.
  const OwnedEvent expected{-5, true, "sender", "a-1", "A_TX_SCHED", "file", UINT64_MAX, "a", "b", "x.bin", INT64_MAX};
  EXPECT_EQ(event, expected);
}

TEST(EventLineDecoder, NullLineAndEmptyObjectGiveZeroEvent) {
  // The word null as a whole line is accepted and leaves each field at its default, just as an
  // empty object does.
  EXPECT_EQ(Decode("null"), OwnedEvent{});
  EXPECT_EQ(Decode(" \t{ }\r "), OwnedEvent{});
}

TEST(EventLineDecoder, MatchesKeysRegardlessOfCaseWithLaterDuplicatesWinning) {
  // "EVENT" and "event" name the same field, so the second value replaces the first although the
  // spelling differs. The unknown key "extra" is passed over together with its nested value.
  const OwnedEvent event = Decode(R"({"EVENT":"X","Ts_Unix_Nano":7,"event":"Y","extra":{"a":[1,2,{"b":null}]}})");
  EXPECT_EQ(event.Name, "Y");
  EXPECT_EQ(event.TsUnixNano, 7);
  // U+017F LATIN SMALL LETTER LONG S folds to "s"; U+0131 DOTLESS I does not fold to "i".
  EXPECT_EQ(Decode("{\"body_\xC5\xBFize\":3}").BodySize, 3);
  EXPECT_EQ(Decode("{\"f\xC4\xB1le_name\":\"f\"}").FileName, "");
  EXPECT_EQ(Decode(R"({"\u0065vent":"escaped key"})").Name, "escaped key");
}

TEST(EventLineDecoder, NullLeavesFieldUnchanged) {
  // Null is the exception to the rule that the later duplicate wins: it neither clears nor
  // replaces a value that came before it, whatever the case of the key.
  const OwnedEvent event = Decode(R"({"event":"A","event":null,"body_size":4,"BODY_SIZE":null})");
  EXPECT_EQ(event.Name, "A");
  EXPECT_EQ(event.BodySize, 4);
}

TEST(EventLineDecoder, TellsAGivenTimestampFromNone) {
  struct Case {
    std::string line;
    bool given;
    int64_t ts;
  };
  // A timestamp of 0 and a missing one both read as 0, so only HasTsUnixNano tells them apart.
  // Null leaves value and flag as they were: after 5 it keeps 5 and true, and on its own it keeps
  // 0 and false.
  const Case cases[] = {
      {R"({"event":"A_TX_SCHED"})", false, 0},
      {R"({"ts_unix_nano":null})", false, 0},
      {R"({"ts_unix_nano":5,"TS_UNIX_NANO":null})", true, 5},
      {R"({"ts_unix_nano":null,"ts_unix_nano":6})", true, 6},
      {R"({"ts_unix_nano":0})", true, 0},
  };
  for (const Case& c : cases) {
    const OwnedEvent event = Decode(c.line);
    EXPECT_EQ(event.HasTsUnixNano, c.given) << c.line;
    EXPECT_EQ(event.TsUnixNano, c.ts) << c.line;
  }
}

TEST(EventLineDecoder, DecodesStrings) {
  struct Case {
    std::string json;
    std::string decoded;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("q\"b\\s\/\b\f\n\r\t")", "q\"b\\s/\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},          // surrogate pair
      {R"("\ud83dx")", "\xEF\xBF\xBDx"},                  // lone high surrogate
      {R"("\ude00\ud83d")", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
      {R"("\ud83d\u0041")",
       "\xEF\xBF\xBD"
       "A"},                                                        // high then non-surrogate
      {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // second high starts the pair
      {R"("\u0000")", std::string(1, '\0')},
      {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},  // valid UTF-8 kept
      {"\"a\xFF"
       "b\"",
       "a\xEF\xBF\xBD"
       "b"},  // invalid byte
      {"\"\xE2\x82"
       "a\"",
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "a"},                                                                         // truncated sequence: each byte
      {"\"\xC0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\"\\n\xFF\"", "\n\xEF\xBF\xBD"},
      {"\"\x7F\"", "\x7F"},
  };
  for (const Case& c : cases) {
    // Each case is set in as the value of "from", so the line is valid around it and the decoded
    // text can be read from one field.
    EXPECT_EQ(Decode("{\"from\":" + c.json + "}").From, c.decoded) << c.json;
  }
}

TEST(EventLineDecoder, AcceptsIntegerBounds) {
  // The magnitude of INT64_MIN is one more than INT64_MAX, so it fits only together with its sign.
  EXPECT_EQ(Decode(R"({"ts_unix_nano":-9223372036854775808})").TsUnixNano, INT64_MIN);
  EXPECT_EQ(Decode(R"({"body_size":-0})").BodySize, 0);
  EXPECT_EQ(Decode(R"({"message_id":0})").MessageID, 0u);
}

// Integers are read a word at a time where eight bytes remain, byte by byte
// near the line's end: every length, both ways, gives the written value.
TEST(EventLineDecoder, ReadsIntegersOfEveryLength) {
  // The first number is the largest uint64_t with 20 digits, the second has 19 digits. Their
  // prefixes give each length from 1 up, and all of them fit the type.
  for (const std::string_view digits : {"18446744073709551615", "9876543210987654321"}) {
    for (std::size_t length = 1; length <= digits.size(); ++length) {
      const std::string number(digits.substr(0, length));
      // With only the brace behind it, a number has fewer than eight bytes left at its last
      // digits, which calls for the reading byte by byte. The longer tail adds 16 bytes, so a
      // whole word can be read at any digit.
      for (const std::string_view rest : {"}", R"(,"x":"abcdefgh"})"}) {
        const std::string line = R"({"message_id":)" + number + std::string(rest);
        EXPECT_EQ(Decode(line).MessageID, std::stoull(number)) << line;
      }
    }
  }
}

TEST(EventLineDecoder, AcceptsAnyValidValueOfIgnoredKeys) {
  const char* lines[] = {
      R"({"x":1e400,"y":123456789012345678901234567890,"z":-0.5E-7})",
      R"({"x":[],"y":{},"z":[[[]]],"w":"\ud800","v":true,"u":false,"t":null})",
      R"({"x":{"nested":{"deeper":["a",1,{"k":"v"}]}}})",
  };
  for (const char* line : lines) EXPECT_EQ(FaultOf(line), "accepted") << line;
}

TEST(EventLineDecoder, RejectsMalformedLines) {
  struct Case {
    std::string line;
    std::string fault;
  };
  // For the known integer fields a bad value is reported where it starts: 007 in body_size gives
  // column 14. For an unknown key the column is where the grammar breaks: in {"a":01} the zero is
  // a full number, so the 1 at column 7 is the surprise. The characters ':' and '/' stand directly
  // beside the digits in ASCII, and the long tail in those two lines leaves room for reading a
  // whole word. The line with a zero byte needs its length, 13, spelled out, or the string would
  // end at that byte.
  const Case cases[] = {
      {"   ", "column 4: expected a JSON value"},
      {"[]", "column 1: expected a JSON object or null"},
      {R"("text")", "column 1: expected a JSON object or null"},
      {"5", "column 1: expected a JSON object or null"},
      {"true", "column 1: expected a JSON object or null"},
      {"nul", "column 1: invalid literal: expected true, false or null"},
      {"{}{}", "column 3: unexpected data after the JSON value"},
      {"{},", "column 3: unexpected data after the JSON value"},
      {R"({"a":1,})", "column 8: expected '\"' to begin an object key"},
      {R"({"a" 1})", "column 6: expected ':' after object key"},
      {R"({"a":1 "b":2})", "column 8: expected ',' or '}' after object member"},
      {R"({"a":[1 2]})", "column 9: expected ',' or ']' after array element"},
      {R"({"a":})", "column 6: expected a JSON value"},
      {R"({"a":)", "column 6: expected a JSON value"},
      {R"({"a":1)", "column 7: expected ',' or '}' after object member"},
      {R"({'a':1})", "column 2: expected '\"' to begin an object key"},
      {R"({"a":tru})", "column 6: invalid literal: expected true, false or null"},
      {R"({"a":01})", "column 7: expected ',' or '}' after object member"},
      {R"({"message_id":12:3,"x":"abcdefgh"})", "column 17: expected ',' or '}' after object member"},
      {R"({"message_id":12/3,"x":"abcdefgh"})", "column 17: expected ',' or '}' after object member"},
      {R"({"a":1.})", "column 8: invalid number: expected a digit after '.'"},
      {R"({"a":1e})", "column 8: invalid number: expected a digit in the exponent"},
      {R"({"a":-})", "column 7: invalid number: expected a digit"},
      {R"({"a":+1})", "column 6: expected a JSON value"},
      {R"({"a":"x)", "column 8: unterminated string"},
      {R"({"a":"\x"})", "column 7: invalid escape in string"},
      {R"({"a":"\u12"})", "column 7: invalid \\u escape: expected four hexadecimal digits"},
      {"{\"a\":\"\t\"}", "column 7: control character in string"},
      {std::string("{\"event\":\"\0\"}", 13), "column 11: control character in string"},
      {R"({"ts_unix_nano":"5"})", "column 17: \"ts_unix_nano\" must be a whole number or null"},
      {R"({"ts_unix_nano":5.0})", "column 17: \"ts_unix_nano\" must be a whole number, without fraction or exponent"},
      {R"({"body_size":1e3})", "column 14: \"body_size\" must be a whole number, without fraction or exponent"},
      {R"({"body_size":007})", "column 14: invalid number: leading zero"},
      {R"({"body_size":+7})", "column 14: \"body_size\" must be a whole number or null"},
      {R"({"ts_unix_nano":9223372036854775808})",
       "column 17: \"ts_unix_nano\" is out of range for a signed 64-bit integer"},
      {R"({"ts_unix_nano":-9223372036854775809})",
       "column 17: \"ts_unix_nano\" is out of range for a signed 64-bit integer"},
      {R"({"message_id":18446744073709551616})",
       "column 15: \"message_id\" must be a whole number from 0 to 18446744073709551615"},
      {R"({"message_id":99999999999999999999})",
       "column 15: \"message_id\" must be a whole number from 0 to 18446744073709551615"},
      {R"({"message_id":100000000000000000000})",
       "column 15: \"message_id\" must be a whole number from 0 to 18446744073709551615"},
      {R"({"message_id":-1})", "column 15: \"message_id\" must be a whole number from 0 to 18446744073709551615"},
      {R"({"event":5})", "column 10: \"event\" must be a string or null"},
      {R"({"FROM":["a"]})", "column 9: \"from\" must be a string or null"},
      {"\x01\xFF", "column 1: expected a JSON object or null"},
  };
  for (const Case& c : cases) EXPECT_EQ(FaultOf(c.line), c.fault) << c.line;
}

TEST(EventLineDecoder, RefusesNestingBeyondTheLimitWithoutRecursing) {
  // The outer object is itself one level, so only levels - 1 arrays go inside it.
  const auto nested = [](int levels) {
    return R"({"x":)" + std::string(static_cast<std::size_t>(levels - 1), '[') +
           std::string(static_cast<std::size_t>(levels - 1), ']') + "}";
  };
  EXPECT_EQ(FaultOf(nested(EventLineDecoder::kMaxNesting)), "accepted");
  // The text {"x": takes five columns, so the first bracket is at column 6 and the 10000th at
  // 10005. Together with the object that bracket opens level 10001, the first one refused.
  EXPECT_EQ(FaultOf(nested(EventLineDecoder::kMaxNesting + 1)),
            "column " + std::to_string(5 + EventLineDecoder::kMaxNesting) + ": nesting deeper than 10000 levels");
  // The brackets are not closed here, yet the fault is the nesting at the same column and not a
  // missing end, so the scan stops at the limit.
  EXPECT_EQ(FaultOf(R"({"x":)" + std::string(1000000, '[')), "column 10005: nesting deeper than 10000 levels");
}

// Decode takes compact lines by a shortcut and leaves the rest to the grammar;
// on the edges of that shape, both ways must give the same event or fault.
TEST(EventLineDecoder, ShortcutAgreesWithTheGrammar) {
  // No outcomes are listed, as the grammar's answer serves as the expected one. A new edge case
  // only needs its line added here. The line with a zero byte gives its length, 35, because the
  // text goes on after that byte.
  const std::string lines[] = {
      R"({"ts_unix_nano":1797465600000000000,"event":"A_TX_SCHED","from":"a","to":"b","message_id":7})",
      R"({"ts_unix_nano":-9223372036854775808,"body_size":9223372036854775807})",
      R"({"ts_unix_nano":9223372036854775808})",
      R"({"message_id":18446744073709551615})",
      R"({"message_id":18446744073709551616})",
      R"({"message_id":-0})",
      R"({"body_size":01})",
      R"({"body_size":1.0})",
      R"({"body_size":1e3})",
      R"({"body_size":-})",
      R"({"body_size":"1"})",
      R"({"from":1})",
      R"({"ts_unix_nano":null,"event":null,"x":null})",
      R"({"ts_unix_nano":5,"ts_unix_nano":null})",
      R"({"from":"a","FROM":"b","\u0066rom":"c"})",
      R"({"ſrom":"a","Event":"b","e":"c","eventx":"d"})",
      R"({"x":-0.5E+7,"y":0,"z":true,"w":false,"v":"\t"})",
      R"({"x":01})",
      R"({"x":1.})",
      R"({"x":1e})",
      R"({"x":tru})",
      R"({"x":nul})",
      R"({"event":"cafÃ©"})",
      R"({"event":"Ã"})",
      "{\"event\":\"a\x01\"}",
      R"({"event":"A_TX_SCHED"} )",
      R"({"event":"A_TX_SCHED"}x)",
      R"({"event":"A_TX_SCHED",})",
      R"({"event" :"A_TX_SCHED"})",
      R"({"to":"b","to" :"c"})",
      R"({"to":"b","tox":"c","to":"d","t":1})",
      R"({"node_id":"n","node_id":"m","from":"f","node_id":"o"})",
      std::string("{\"x\":0,\"y\":0,\0\"abcdefghijklmnop\":1}", 35),
      R"({"event":"A_TX_SCHED")",
      R"({"event":"A_TX_)",
      R"({"ts_unix_nano":1)",
      R"({})",
      R"({)",
      R"({"x":[1]})",
  };
  // One shortcut decoder for all lines: it guesses each key from the order of
  // the line before, then, decoding the line again, from the line's own.
  EventLineDecoder shortcut;
  for (const std::string& line : lines) {
    // A new decoder per line keeps the reference free of what earlier lines left behind, while the
    // shortcut decoder is meant to carry its state along.
    EventLineDecoder grammar;
    Event byGrammar;
    const Error grammarFault = grammar.DecodeByGrammar(line, byGrammar);
    for (int pass = 0; pass < 2; ++pass) {
      Event byShortcut;
      const Error shortcutFault = shortcut.Decode(line, byShortcut);
      // The message contains the column, so both ways have to agree on the place of a fault and
      // not only on refusing the line.
      EXPECT_EQ(shortcutFault.message(), grammarFault.message()) << line;
      // After a fault the two events are not compared, so this test sets no rule for what a
      // refused line leaves in them.
      if (!shortcutFault) {
        EXPECT_EQ(OwnedCopyOf(byShortcut), OwnedCopyOf(byGrammar)) << line;
      }
    }
  }
}

TEST(EventLineDecoder, ReusedDecoderStartsEachLineFromZero) {
  EventLineDecoder decoder;
  Event view;
  ASSERT_FALSE(decoder.Decode(R"({"event":"A\n","body_size":3,"from":"f"})", view));
  // The second line names only "to", so a name, body size or sender kept from the first line would
  // show in the comparison below. Both lines contain an escape, so text that had to be unescaped
  // is covered too.
  ASSERT_FALSE(decoder.Decode(R"({"to":"t\t"})", view));
  EXPECT_EQ(OwnedCopyOf(view), (OwnedEvent{0, false, "", "", "", "", 0, "", "t\t", "", 0}));
}

}  // namespace
}  // namespace latencylog
