#include "latencylog/read/followed_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "compress.h"
#include "temp_dir.h"

namespace latencylog {
namespace {

void Append(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::app | std::ios::binary) << bytes;
}

// The lines that have come, as far as they are whole.
std::vector<std::string> LinesSoFar(FollowedLog& log) {
  std::vector<std::string> lines;
  while (true) {
    std::string_view line;
    const Error error = log.NextLine(&line);
    EXPECT_FALSE(error) << error.message();
    if (error || line.empty()) return lines;
    lines.emplace_back(line);
  }
}

TEST(FollowedLog, ReadsWhatComesAsItComesThroughRotationAndShrinking) {
  TempDir dir;
  const std::string path = dir.Join("a.jsonl");
  std::vector<std::string> told;
  FollowedLog log(path, 100, [&](std::string line) { told.push_back(std::move(line)); });
  using Lines = std::vector<std::string>;
  EXPECT_EQ(LinesSoFar(log), Lines{});
  EXPECT_EQ(LinesSoFar(log), Lines{});
  EXPECT_EQ(told, Lines{"raw log " + path + " does not exist yet: waiting for it"});

  // Its byte order mark is told once the bytes come; a line waits for its line feed.
  Append(path, "\xEF\xBB\xBFone\ntw");
  EXPECT_EQ(LinesSoFar(log), Lines{"one"});
  Append(path, "o\r\n\nthree");
  EXPECT_EQ(LinesSoFar(log), Lines{"two"});

  // Rotated: what the old file gets before that is seen is read, then the new one.
  ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
  Append(path + ".1", "!\n");
  Append(path, "four\n");
  EXPECT_EQ(LinesSoFar(log), (Lines{"three!", "four"}));

  // Cut short: read again from its start.
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  EXPECT_EQ(LinesSoFar(log), Lines{});
  Append(path, "five\n");
  EXPECT_EQ(LinesSoFar(log), Lines{"five"});
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1], "raw log " + path + " is shorter than what was read of it: reading it again from its start");

  // Its last line is whole once nothing more is waited for.
  Append(path, "six");
  EXPECT_EQ(LinesSoFar(log), Lines{});
  EXPECT_FALSE(log.Ended());
  log.Finish();
  EXPECT_EQ(LinesSoFar(log), Lines{"six"});
  EXPECT_TRUE(log.Ended());
}

// A compressed log is read to its end, not followed: it ends there, its last line whole.
TEST(FollowedLog, ACompressedLogEndsAtItsEnd) {
  TempDir dir;
  for (const std::string& compressed : {Gzip("one\ntwo"), Zstd("one\ntwo")}) {
    const std::string path = dir.Write("a.jsonl.z", compressed);
    FollowedLog log(path, 100, [](std::string) {});
    EXPECT_EQ(LinesSoFar(log), (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(log.Ended());
  }
}

TEST(FollowedLog, APipeEndsAsItEndsAndALogThatNeverCameFailsAtTheEnd) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  FollowedLog piped("/dev/fd/" + std::to_string(ends[0]), 100, [](std::string) {});
  EXPECT_EQ(LinesSoFar(piped), std::vector<std::string>{});  // nothing yet, and no wait for it
  ASSERT_EQ(::write(ends[1], "one\ntwo", 7), 7);
  EXPECT_EQ(LinesSoFar(piped), std::vector<std::string>{"one"});
  ::close(ends[1]);
  EXPECT_EQ(LinesSoFar(piped), std::vector<std::string>{"two"});
  EXPECT_TRUE(piped.Ended());
  ::close(ends[0]);

  TempDir dir;
  FollowedLog absent(dir.Join("none.jsonl"), 100, [](std::string) {});
  EXPECT_EQ(LinesSoFar(absent), std::vector<std::string>{});
  absent.Finish();
  std::string_view line;
  const Error error = absent.NextLine(&line);
  EXPECT_EQ(error.message(), "latencylog: open raw log " + dir.Join("none.jsonl") + ": No such file or directory");
}

}  // namespace
}  // namespace latencylog
