/*
 * Loads plain, gzip and zstd log files through LoadOwnedEvents and checks the events in order or
 * the error text. Load gives both for a list of paths, and the tests build the files in a
 * temporary directory. Compressed files are held to the same rules as plain ones, with lines
 * counted in the unpacked text. The rest covers line ends, the length limit, chunk edges, failures
 * and byte order marks.
 */
#include "latencylog/read/raw_log_reader.h"

#include <gtest/gtest.h>

#include "compress.h"
#include "owned_event.h"
#include "temp_dir.h"

namespace latencylog {
namespace {

constexpr std::size_t kMax = RawLogReader::kMaxLineBytes;

// A valid event line of exactly `length` bytes (padding inside an ignored string).
std::string LineOfLength(std::size_t length) {
  const std::string head = R"({"event":"A_TX_SCHED","pad":")";
  // Takes off the 29 bytes of the head and the 2 closing bytes, so the padding for kMax is 65504
  // bytes. The length must be at least 31, or the unsigned subtraction wraps around.
  return head + std::string(length - head.size() - 2, 'p') + "\"}";
}

struct Loaded {
  std::vector<OwnedEvent> events;
  std::string error;  // empty on success
};

// Events and error are both returned, so a test can check that a failed load leaves no events from
// the lines or files read before the fault.
Loaded Load(const std::vector<std::string>& paths) {
  Loaded loaded;
  if (Error error = LoadOwnedEvents(paths, &loaded.events)) loaded.error = error.message();
  return loaded;
}

TEST(RawLog, SplitsLinesAndSkipsEmptyOnes) {
  TempDir dir;
  // Three of the six newlines end lines without content, two bare and one after a carriage return;
  // these must give neither an event nor a fault.
  const std::string path =
      dir.Write("a.jsonl", "\n\r\n{\"event\":\"one\"}\r\n\n{\"event\":\"two\"}\n{\"event\":\"three\"}\r");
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
  // The word null is content, so this line gives one default event where blank lines give none.
  EXPECT_EQ(Load({dir.Write("null", "null\n")}).events, std::vector<OwnedEvent>{OwnedEvent{}});
  EXPECT_TRUE(Load({}).events.empty());
}

TEST(RawLog, KeepsFileAndLineOrderAndReadsRepeatedPathsAgain) {
  TempDir dir;
  const std::string a = dir.Write("a", "{\"event\":\"a1\"}\n{\"event\":\"a2\"}\n");
  const std::string b = dir.Write("b", "{\"event\":\"b1\"}");
  std::vector<std::string> names;
  // Binding the loop to a member of the returned value keeps the whole Loaded alive until the loop
  // ends.
  for (const OwnedEvent& e : Load({a, b, a}).events) names.push_back(e.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"a1", "a2", "b1", "a1", "a2"}));
}

TEST(RawLog, LineLengthLimitCountsTheCarriageReturn) {
  struct Case {
    std::string contents;
    bool accepted;
  };
  // The left column ends in a newline and the right one does not, with the same outcome for both.
  // A carriage return uses up one of the 65535 bytes, so behind a line of kMax bytes it is one too
  // many.
  const Case cases[] = {
      {LineOfLength(kMax) + "\n", true},       {LineOfLength(kMax), true},
      {LineOfLength(kMax - 1) + "\r\n", true}, {LineOfLength(kMax - 1) + "\r", true},
      {LineOfLength(kMax + 1) + "\n", false},  {LineOfLength(kMax + 1), false},
      {LineOfLength(kMax) + "\r\n", false},    {LineOfLength(kMax) + "\r", false},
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
    // Shortening the line by 0 to 6 bytes in turn moves the line ends, so that they do not all
    // fall at the same distance from a chunk edge.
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
  const Case cases[] = {
      {{good, missing}, "latencylog: open raw log " + missing + ": No such file or directory"},
      {{good, bad},
       "latencylog: decode event from " + bad + ": line 3, column 14: expected '\"' to begin an object key"},
      {{dir.path()}, "latencylog: scan raw log " + dir.path() + ": Is a directory"},
      {{dir.Write("blank", "{}\n \t\n")},
       "latencylog: decode event from " + dir.Join("blank") + ": line 2, column 3: expected a JSON value"},
      {{dir.Write("cut", "{}\n{\"event\":\"A_TX")},
       "latencylog: decode event from " + dir.Join("cut") + ": line 2, column 15: unterminated string"},
  };
  for (const Case& c : cases) {
    const Loaded loaded = Load(c.paths);
    EXPECT_EQ(loaded.error, c.error);
    EXPECT_TRUE(loaded.events.empty());
  }
}

TEST(RawLog, ReadsGzipAndZstdByContentMembersAndFramesInTurn) {
  const std::string first = "{\"event\":\"one\"}\n{\"event\":\"two\"}\n";
  const std::string second = "{\"event\":\"three\"}";
  const std::string plain = first + second;
  TempDir dir;
  // The plain file is loaded first and serves as the expected result for each compressed form of
  // the same text. `first` ends in a newline, so joining the parts does not merge two events into
  // one line.
  const std::vector<OwnedEvent> expected = Load({dir.Write("plain.jsonl", plain)}).events;
  ASSERT_EQ(expected.size(), 3u);
  // A skippable frame (any of its sixteen magic numbers) carries no text: pzstd
  // puts one before each frame.
  const std::string skippable("\x50\x2a\x4d\x18\x04\x00\x00\x00size", 12);
  // The last of the sixteen magic numbers, with a content length of 0, so the frame is just its
  // eight header bytes.
  const std::string otherSkippable("\x5f\x2a\x4d\x18\x00\x00\x00\x00", 8);
  for (const std::string& compressed :
       {Gzip(plain), Gzip(first) + Gzip(second), Zstd(plain), Zstd(first) + Zstd(second), skippable + Zstd(plain),
        otherSkippable + Zstd(first) + skippable + Zstd(second)}) {
    const Loaded loaded = Load({dir.Write("log.jsonl", compressed)});  // the name says nothing
    EXPECT_EQ(loaded.error, "");
    EXPECT_EQ(loaded.events, expected);
  }
  // Compressed files without any text count as empty logs and not as data that ends early.
  for (const std::string& empty : {Gzip(""), Zstd(""), skippable}) {
    const Loaded loaded = Load({dir.Write("empty.jsonl", empty)});
    EXPECT_EQ(loaded.error, "");
    EXPECT_TRUE(loaded.events.empty());
  }
}

TEST(RawLog, CompressedLogsKeepEveryRuleOnTheirContent) {
  TempDir dir;
  const std::string lines = "{}\n" + LineOfLength(100) + "\n";
  std::string corruptGzip = Gzip(lines);
  // The trailer is eight bytes, the checksum followed by the length, so the sixth byte from the
  // end is the third of the checksum. The text itself unpacks correctly and only the final check
  // can notice.
  corruptGzip[corruptGzip.size() - 6] ^= 0x55;  // inside the trailer's checksum
  std::string corruptZstd = Zstd(lines);
  // The four bytes of the magic number stay intact, so the file is still taken for zstd.
  corruptZstd[5] ^= 0x7F;  // the frame header
  struct Case {
    std::string name, contents, cause;
  };
  // The `$` stands for the file's path and must occur in each cause, since the replacement below
  // throws if it is not found. After a gzip member only another member may follow, so plain text
  // there is a bad header. The spaces in long.zst pack into very little, but the limit applies to
  // their unpacked length.
  const Case cases[] = {
      {"cut.gz", Gzip(lines).substr(0, 30), "scan raw log $: gzip data ends early"},
      {"cut.zst", Zstd(lines).substr(0, 20), "scan raw log $: zstd data ends early"},
      {"cut-member.gz", Gzip(lines) + Gzip(lines).substr(0, 12), "scan raw log $: gzip data ends early"},
      {"corrupt.gz", corruptGzip, "scan raw log $: gzip data is corrupt (incorrect data check)"},
      {"corrupt.zst", corruptZstd, "scan raw log $: zstd data is corrupt ("},
      {"trailing.gz", Gzip(lines) + "{}\n", "scan raw log $: gzip data is corrupt (incorrect header check)"},
      {"long.gz", Gzip("{}\n" + LineOfLength(kMax + 1) + "\n"),
       "scan raw log $: line 2 is too long (more than 65535 bytes)"},
      {"long.zst", Zstd("{}\n" + std::string(10 * kMax, ' ')),
       "scan raw log $: line 2 is too long (more than 65535 bytes)"},
      {"bad.zst", Zstd("{}\n {]\n"), "decode event from $: line 2, column 3: expected '\"' to begin an object key"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Write(c.name, c.contents);
    const Loaded loaded = Load({path});
    std::string expected = "latencylog: " + c.cause;
    expected.replace(expected.find('$'), 1, path);
    // Only the beginning is compared, because the cause for corrupt.zst stops at the bracket and
    // leaves the library's own wording open.
    EXPECT_EQ(loaded.error.substr(0, expected.size()), expected) << c.name << ": " << loaded.error;
    EXPECT_TRUE(loaded.events.empty()) << c.name;
  }
}

TEST(RawLog, ByteOrderMarks) {
  TempDir dir;
  const std::string bom = "\xEF\xBB\xBF";
  const Loaded skipped = Load({dir.Write("bom", bom + "{\"event\":\"x\"}\n")});
  EXPECT_EQ(skipped.error, "");
  ASSERT_EQ(skipped.events.size(), 1u);
  EXPECT_EQ(skipped.events[0].Name, "x");
  // The mark is inside the compressed text, so it has to be looked for after unpacking.
  EXPECT_EQ(Load({dir.Write("bom.gz", Gzip(bom + "{\"event\":\"x\"}"))}).events, skipped.events);
  EXPECT_EQ(Load({dir.Write("only-bom", bom)}).error, "");

  struct Case {
    std::string name, contents, cause;
  };
  // A UTF-8 mark at the start of the file is left out of the columns: the comma in {,} is at
  // column 2, not 5. On a later line the same three bytes are ordinary content and fail at column
  // 1. A UTF-16 mark refuses the whole log before any line is decoded, so that error names no
  // line.
  const Case cases[] = {
      {"bom-then-fault", bom + "{,}", "decode event from $: line 1, column 2: expected '\"' to begin an object key"},
      {"bom-on-line-2", "{}\n" + bom + "{}", "decode event from $: line 2, column 1: expected a JSON object or null"},
      {"utf16le", "\xFF\xFE{\0}\0",
       "scan raw log $: the log is UTF-16 (it starts with a UTF-16 byte order mark), not UTF-8"},
      {"utf16be", "\xFE\xFF\0{",
       "scan raw log $: the log is UTF-16 (it starts with a UTF-16 byte order mark), not UTF-8"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Write(c.name, c.contents);
    std::string expected = "latencylog: " + c.cause;
    expected.replace(expected.find('$'), 1, path);
    EXPECT_EQ(Load({path}).error, expected) << c.name;
  }
}

}  // namespace
}  // namespace latencylog
