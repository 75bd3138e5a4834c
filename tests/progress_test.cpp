// The progress line of a long run, seen through a pseudo-terminal as a person
// at a terminal would see it, and not at all where standard error is a pipe.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "run_tool.h"
#include "temp_dir.h"

namespace {

const std::string kExamples = EXAMPLES_DIR;

// Writes `text` into the FIFO at `path` in eight pieces over about 1.6 s: an
// input that keeps a run going past the second after which the line shows.
std::thread FeedSlowly(const std::string& path, const std::string& text) {
  return std::thread([path, text] {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) return;
    const std::size_t piece = text.size() / 8 + 1;
    for (std::size_t at = 0; at < text.size(); at += piece) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const std::string part = text.substr(at, piece);
      if (::write(fd, part.data(), part.size()) < 0) break;
    }
    ::close(fd);
  });
}

struct TerminalRun {
  int exitStatus = -1;
  std::string bytes;  // as the terminal received them
};

// Runs `args` (a program and its arguments) in `cwd` with a pseudo-terminal as
// its standard input, output and error.
TerminalRun RunOnTerminal(const std::string& cwd, const std::vector<std::string>& args) {
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::setenv("TZ", "UTC", 1);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  TerminalRun run;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      run.bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed the terminal
    }
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// What the screen shows at the end: a carriage return goes back to the start
// of the line, "\x1b[K" clears the rest of it.
std::vector<std::string> Screen(const std::string& bytes) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::string& line = lines.back();
    if (bytes.compare(i, 3, "\x1b[K") == 0) {
      line.resize(std::min(line.size(), column));
      i += 2;
    } else if (bytes[i] == '\r') {
      column = 0;
    } else if (bytes[i] == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      if (column < line.size()) {
        line[column] = bytes[i];
      } else {
        line.push_back(bytes[i]);
      }
      ++column;
    }
  }
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

// The lines' texts after their "YYYY/MM/DD HH:MM:SS " stamps.
std::vector<std::string> Unstamped(const std::vector<std::string>& lines) {
  std::vector<std::string> texts;
  for (const std::string& line : lines) texts.push_back(line.size() > 20 ? line.substr(20) : line);
  return texts;
}

class ProgressLine : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkfifo(dir_.Join("slow.jsonl").c_str(), 0600), 0);
    logs_ = ReadFile(kExamples + "/node-a.jsonl") + ReadFile(kExamples + "/node-b.jsonl");
  }
  TempDir dir_;
  std::string logs_;
};

TEST_F(ProgressLine, ShowsAfterASecondAndLeavesOnlyTheDocumentedLines) {
  std::thread feed = FeedSlowly(dir_.Join("slow.jsonl"), logs_);
  const TerminalRun run =
      RunOnTerminal(dir_.path(), {LATENCY_SUMMARY_PATH, "-input", "slow.jsonl", "-output", "out.jsonl"});
  feed.join();
  EXPECT_EQ(run.exitStatus, 0) << run.bytes;
  // A pipe has no size: what was read and the rate, without a share of a whole.
  EXPECT_NE(run.bytes.find("\rreading "), std::string::npos) << run.bytes;
  EXPECT_NE(run.bytes.find(" kB/s \xC2\xB7 "), std::string::npos) << run.bytes;
  EXPECT_EQ(run.bytes.find("%"), std::string::npos) << run.bytes;
  EXPECT_EQ(Unstamped(Screen(run.bytes)), (std::vector<std::string>{"wrote 6 summarized message records to out.jsonl",
                                                                    "wrote simple latency chart to out.html"}));
}

TEST_F(ProgressLine, AFatalLineStandsOnItsOwnLine) {
  std::thread feed = FeedSlowly(dir_.Join("slow.jsonl"), logs_ + "{\"ts_unix_nano\": \n");
  const TerminalRun run =
      RunOnTerminal(dir_.path(), {LATENCY_SUMMARY_PATH, "-input", "slow.jsonl", "-output", "out.jsonl"});
  feed.join();
  EXPECT_EQ(run.exitStatus, 1) << run.bytes;
  const std::vector<std::string> screen = Unstamped(Screen(run.bytes));
  ASSERT_EQ(screen.size(), 1u) << run.bytes;
  EXPECT_TRUE(screen[0].starts_with("load raw latency logs: ")) << screen[0];
  // Erased, then the line at column 0, stamped with a date ("2027/01/04 ").
  const std::size_t erased = run.bytes.rfind("\r\x1b[K");
  ASSERT_NE(erased, std::string::npos) << run.bytes;
  const std::string stamp = run.bytes.substr(erased + 4, 11);
  EXPECT_TRUE(stamp.size() == 11 && stamp[4] == '/' && stamp[7] == '/' && stamp[10] == ' ' &&
              std::isdigit(static_cast<unsigned char>(stamp[0])))
      << run.bytes;
}

TEST_F(ProgressLine, LatencyStatsShowsItWhileReadingToo) {
  std::thread feed = FeedSlowly(dir_.Join("slow.jsonl"), logs_);
  const TerminalRun run =
      RunOnTerminal(dir_.path(), {LATENCY_STATS_PATH, "-top", "0", "-fail", "a_queue.max>1us", "-input", "slow.jsonl"});
  feed.join();
  EXPECT_EQ(run.exitStatus, 3) << run.bytes;
  EXPECT_NE(run.bytes.find("\rreading "), std::string::npos) << run.bytes;
  const std::vector<std::string> screen = Screen(run.bytes);
  ASSERT_FALSE(screen.empty());
  EXPECT_EQ(screen.front(), "latency-stats: 6 messages from slow.jsonl");
  EXPECT_EQ(screen.back(), "threshold crossed: a_queue.max = 190.0 µs > 1us");
}

// A follow on a terminal redraws its table from the top of the screen at each
// snapshot, and clears it once more for the final report; no progress line.
TEST_F(ProgressLine, AFollowRedrawsItsTableInPlace) {
  std::thread feed = FeedSlowly(dir_.Join("slow.jsonl"), logs_);
  const TerminalRun run = RunOnTerminal(
      dir_.path(), {LATENCY_STATS_PATH, "-follow", "-every", "100ms", "-top", "0", "-input", "slow.jsonl"});
  feed.join();
  EXPECT_EQ(run.exitStatus, 0) << run.bytes;
  EXPECT_EQ(run.bytes.find("reading "), std::string::npos) << run.bytes;
  const std::string redraw = "\x1b[H\x1b[2J";
  EXPECT_NE(run.bytes.find(redraw + "Live: as of "), std::string::npos) << run.bytes;
  const std::size_t last = run.bytes.rfind(redraw);
  ASSERT_NE(last, std::string::npos);
  const std::string header = "latency-stats: 6 messages from slow.jsonl\r\n";
  EXPECT_EQ(run.bytes.compare(last + redraw.size(), header.size(), header), 0) << run.bytes.substr(last);
}

TEST_F(ProgressLine, NotOnAPipe) {
  std::thread feed = FeedSlowly(dir_.Join("slow.jsonl"), logs_);
  const ToolRun run = RunTool(dir_.path(), {"-input", "slow.jsonl", "-output", "out.jsonl"});
  feed.join();
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(LogMessages(run.err), (std::vector<std::string>{"wrote 6 summarized message records to out.jsonl",
                                                            "wrote simple latency chart to out.html"}));
}

}  // namespace
