#include "latencylog/stats/read/message_identities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace latencylog {
namespace {

struct Read {
  uint32_t input;
  uint64_t line;
  std::string type;
  uint64_t id;
  std::string from;
};

StatsRecord RecordOf(const Read& read) {
  StatsRecord record;
  record.MessageType = read.type;
  record.MessageID = read.id;
  record.From = read.from;
  record.To = "z";
  return record;
}

// Inputs in any order, each in order or not: a repeat is found, and the one
// read again first is named, with where it was read before.
TEST(MessageIdentities, NamesTheIdentityReadAgainFirst) {
  struct Case {
    const char* name;
    std::vector<Read> reads;
    std::string fault;  // empty: none
  };
  const std::string again = " was read before, at ";
  const Case cases[] = {
      {"in order, each once", {{0, 1, "chat", 1, "a"}, {0, 2, "chat", 2, "a"}, {1, 1, "chat", 1, "b"}}, ""},
      {"same number, other type or sender",
       {{0, 1, "chat", 7, "a"}, {0, 2, "file", 7, "a"}, {0, 3, "chat", 7, "b"}},
       ""},
      {"out of order in one file",
       {{0, 1, "chat", 3, "a"}, {0, 2, "chat", 1, "a"}, {0, 3, "chat", 2, "a"}, {0, 4, "chat", 3, "a"}},
       "read summary file one: line 4: message chat #3 a -> z" + again + "one line 1"},
      {"across files, the first repeat by place",
       {{0, 1, "chat", 1, "a"},
        {0, 2, "chat", 2, "a"},
        {1, 5, "chat", 2, "a"},
        {2, 1, "chat", 1, "a"},
        {2, 2, "chat", 2, "a"}},
       "read summary file two: line 5: message chat #2 a -> z" + again + "one line 2"},
  };
  const std::vector<std::string> names = {"one", "two", "three"};
  for (const Case& c : cases) {
    MessageIdentities identities;
    for (const Read& read : c.reads) identities.Note(RecordOf(read), read.input, read.line);
    const Error fault = identities.FindRepeat(names);
    EXPECT_EQ(fault.text(), c.fault.empty() ? "" : c.fault + ": latency-summary writes each message once") << c.name;
  }
}

// Of one input, only the order is kept: in order as latency-summary writes
// (From, To, MessageID, then MessageType, names in byte order) rules a repeat
// out; anything else, the same identity again among it, leaves it to be read
// again. Each case's reads are noted in chunks of two, as threads gather them.
TEST(MessageIdentities, KeepsOnlyWhetherOneInputIsInOrder) {
  struct Case {
    const char* name;
    std::vector<Read> reads;
    bool inOrder;
  };
  const Case cases[] = {
      {"by sender in byte order, then type",
       {{0, 1, "chat", 2, "B"}, {0, 2, "chat", 1, "a"}, {0, 3, "file", 1, "a"}},
       true},
      {"by number, then sender", {{0, 1, "chat", 1, "a"}, {0, 2, "chat", 2, "a"}, {0, 3, "chat", 1, "\xC3\xA9"}}, true},
      {"the same identity again, within a chunk", {{0, 1, "chat", 1, "a"}, {0, 2, "chat", 1, "a"}}, false},
      {"the same identity again, across chunks",
       {{0, 1, "chat", 1, "a"}, {0, 2, "chat", 2, "a"}, {0, 3, "chat", 2, "a"}},
       false},
      {"a lower number after a higher",
       {{0, 1, "chat", 1, "a"}, {0, 2, "chat", 3, "a"}, {0, 3, "chat", 2, "a"}},
       false},
      {"a sender before the last", {{0, 1, "chat", 1, "b"}, {0, 2, "chat", 2, "b"}, {0, 3, "chat", 1, "a"}}, false},
  };
  for (const Case& c : cases) {
    MessageIdentities run(MessageIdentities::Keep::kOrder), chunk(MessageIdentities::Keep::kOrder, true);
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      chunk.Note(RecordOf(c.reads[i]), c.reads[i].input, c.reads[i].line);
      if (i % 2 == 1 || i + 1 == c.reads.size()) run.Append(chunk, 0);
    }
    EXPECT_EQ(run.InOrder(), c.inOrder) << c.name;
  }
}

}  // namespace
}  // namespace latencylog
