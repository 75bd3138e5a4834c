/*
 * Writes small log files into a temporary directory, loads them as lists of events and checks the
 * events or the exact error text. Most tests go through Load, which keeps events and error side by
 * side so that a failure can be checked for both. The cases cover line splitting, file order, the
 * line length limit, long lines over several read chunks, and the path and line named in errors.
 */
#include "latencylog/raw_log.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace latencylog {
namespace {

constexpr std::size_t kMax = RawLogReader::kMaxLineBytes;

// A valid event line of exactly `length` bytes (padding inside an ignored string).
std::string LineOfLength(std::size_t length) {
  const std::string head = R"({"event":"A_TX_SCHED","pad":")";
  // The 2 stands for the closing quote and brace. The head takes 29 bytes, so a length of 100 gets
  // 69 bytes of padding. A length below 31 would wrap around, as the subtraction is unsigned.
  return head + std::string(length - head.size() - 2, 'p') + "\"}";
}

struct Loaded {
  std::vector<Event> events;
  std::string error;  // empty on success
};

Loaded Load(const std::vector<std::string>& paths) {
  Loaded loaded;
  loaded.events.push_back(Event{});  // must be replaced, whatever happens
  if (Error error = LoadEventsFromFiles(paths, &loaded.events)) loaded.error = error.message();
  return loaded;
}

TEST(RawLog, SplitsLinesAndSkipsEmptyOnes) {
  TempDir dir;
  // Covers both line endings, empty lines of each kind, and a last line that ends in a carriage
  // return without a newline.
  const std::string path = dir.Write("a.jsonl", "\n\r\n{\"event\":\"one\"}\r\n\n{\"event\":\"two\"}\n{\"event\":\"three\"}\r");
  const Loaded loaded = Load({path});
  EXPECT_EQ(loaded.error, "");
  ASSERT_EQ(loaded.events.size(), 3u);
  EXPECT_EQ(loaded.events[0].Name, "one");
  EXPECT_EQ(loaded.events[1].Name, "two");
  EXPECT_EQ(loaded.events[2].Name, "three");
}

TEST(RawLog, EmptyFilesAndNullLines) {
  TempDir dir;
  EXPECT_TRUE(Load({dir.Write("empty", "")}).events.empty());
  EXPECT_TRUE(Load({dir.Write("blank", "\r\n\n\r\n")}).events.empty());
  // A line holding null counts as an event with default values, unlike an empty line, which gives
  // none.
  EXPECT_EQ(Load({dir.Write("null", "null\n")}).events, std::vector<Event>{Event{}});
  EXPECT_TRUE(Load({}).events.empty());
}

TEST(RawLog, KeepsFileAndLineOrderAndReadsRepeatedPathsAgain) {
  TempDir dir;
  const std::string a = dir.Write("a", "{\"event\":\"a1\"}\n{\"event\":\"a2\"}\n");
  const std::string b = dir.Write("b", "{\"event\":\"b1\"}");
  std::vector<std::string> names;
  for (const Event& e : Load({a, b, a}).events) names.push_back(e.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"a1", "a2", "b1", "a1", "a2"}));
}

TEST(RawLog, LineLengthLimitCountsTheCarriageReturn) {
  struct Case {
    std::string contents;
    bool accepted;
  };
  // The newline is not counted but the carriage return is: kMax - 1 bytes plus "\r\n" come to
  // exactly 65535 and pass, kMax bytes plus "\r\n" come to 65536 and fail.
  const Case cases[] = {
      {LineOfLength(kMax) + "\n", true},
      {LineOfLength(kMax), true},
      {LineOfLength(kMax - 1) + "\r\n", true},
      {LineOfLength(kMax - 1) + "\r", true},
      {LineOfLength(kMax + 1) + "\n", false},
      {LineOfLength(kMax + 1), false},
      {LineOfLength(kMax) + "\r\n", false},
      {LineOfLength(kMax) + "\r", false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.Write("long", "{}\n" + c.contents + "\n{}\n");
    const Loaded loaded = Load({path});
    if (c.accepted) {
      EXPECT_EQ(loaded.error, "") << c.contents.size();
      EXPECT_EQ(loaded.events.size(), 3u);
    } else {
      EXPECT_EQ(loaded.error, "latencylog: scan raw log " + path + ": line 2 is too long (more than 65535 bytes)")
          << c.contents.size();
      EXPECT_TRUE(loaded.events.empty());
    }
  }
}

TEST(RawLog, LongLinesAcrossReadChunksAreIntact) {
  std::string contents;
  std::size_t lines = 0;
  while (contents.size() < 3 * RawLogReader::kReadChunkBytes) {
    // The lengths run from 65535 down to 65529 and start over, which shifts the line ends against
    // the chunk edges. With kMax alone, each line and its newline would take exactly 65536 bytes.
    contents += LineOfLength(kMax - lines % 7) + "\n";
    ++lines;
  }
  TempDir dir;
  const Loaded loaded = Load({dir.Write("big", contents)});
  EXPECT_EQ(loaded.error, "");
  EXPECT_EQ(loaded.events.size(), lines);
}

TEST(RawLog, ReportsFailuresWithPathAndLine) {
  TempDir dir;
  const std::string good = dir.Write("good", "{\"event\":\"x\"}\n");
  const std::string bad = dir.Write("bad", "{}\n\n{\"event\":\"x\",}\n");
  const std::string missing = dir.Join("missing");
  struct Case {
    std::vector<std::string> paths;
    std::string error;
  };
  // The readable file comes first in two cases, so its event has to be dropped when the later file
  // fails. A line of blanks is not an empty line: " \t" reaches the decoder and fails at column 3,
  // one past its end.
  const Case cases[] = {
      {{good, missing}, "latencylog: open raw log " + missing + ": No such file or directory"},
      {{good, bad}, "latencylog: decode event from " + bad + ": line 3, column 14: expected '\"' to begin an object key"},
      {{dir.path()}, "latencylog: scan raw log " + dir.path() + ": Is a directory"},
      {{dir.Write("blank", "{}\n \t\n")}, "latencylog: decode event from " + dir.Join("blank") + ": line 2, column 3: expected a JSON value"},
      {{dir.Write("cut", "{}\n{\"event\":\"A_TX")}, "latencylog: decode event from " + dir.Join("cut") + ": line 2, column 15: unterminated string"},
  };
  for (const Case& c : cases) {
    const Loaded loaded = Load(c.paths);
    EXPECT_EQ(loaded.error, c.error);
    EXPECT_TRUE(loaded.events.empty());
  }
}

TEST(RawLog, LoadEventsFromFileReadsOneFile) {
  TempDir dir;
  std::vector<Event> events;
  ASSERT_FALSE(LoadEventsFromFile(dir.Write("a", "{\"event\":\"x\"}\n"), &events));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Name, "x");
}

}  // namespace
}  // namespace latencylog
