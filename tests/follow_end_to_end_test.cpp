// latency-stats -follow on logs written while it runs: in random chunks cut
// mid-line, with pauses, one log rotated and another cut short and written
// again; its final outputs held to a one-shot run's on the complete logs, byte
// for byte, and its ends (the logs', a signal's, a bad line's).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "run_tool.h"
#include "temp_dir.h"

namespace {

using std::chrono::milliseconds;

const std::string kExamples = EXAMPLES_DIR;
// Every output of the run, as the follow and the one-shot run both write them.
const std::vector<std::string> kOutputs = {"-json",    "-html",    "run.html", "-openmetrics",
                                           "run.prom", "-hdr-log", "run.hlog"};
const std::vector<std::string> kInputs = {"-input", "a.jsonl", "-input", "b.jsonl"};

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

ToolRun Stats(const TempDir& dir, const std::vector<std::string>& args, const RunOptions& options = {}) {
  return RunProgram(LATENCY_STATS_PATH, dir.path(), args, options);
}

// Waits up to a minute for `holds`; false if it never did.
bool WaitFor(const std::function<bool()>& holds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

bool IsLivePage(const std::string& path) {
  const std::string page = ReadFile(path);
  return page.find("<meta http-equiv=\"refresh\"") != std::string::npos &&
         page.find("Live: as of ") != std::string::npos && page.ends_with("</html>\n");
}

// Appends `bytes` to the file at `path` in chunks of random sizes, cut
// anywhere, with random pauses between them.
void WriteInChunks(const std::string& path, std::string_view bytes, std::mt19937_64& random) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(fd, 0) << path;
  std::uniform_int_distribution<std::size_t> size(1, 64 << 10);
  std::uniform_int_distribution<int> pause(0, 8);
  while (!bytes.empty()) {
    const std::size_t n = std::min(size(random), bytes.size());
    ASSERT_EQ(::write(fd, bytes.data(), n), static_cast<ssize_t>(n));
    bytes.remove_prefix(n);
    std::this_thread::sleep_for(milliseconds(pause(random)));
  }
  ::close(fd);
}

// The generator's two logs of `messages` messages, in dir/gen.
void Generate(const TempDir& dir, int messages) {
  const std::string generate = std::string(GENERATOR_PATH) + " -messages " + std::to_string(messages) +
                               " -seed 11 -output-dir " + dir.Join("gen") + " > /dev/null";
  ASSERT_EQ(std::system(generate.c_str()), 0);
}

// The follow's outputs moved aside, then the one-shot run's on the logs as
// they stand written under the same names, and each pair compared.
void ExpectTheOneShotRunsOutputs(const TempDir& dir, const ToolRun& followed, const std::vector<std::string>& args) {
  ASSERT_EQ(::mkdir(dir.Join("followed").c_str(), 0755), 0);
  for (const char* name : {"run.html", "run.prom", "run.hlog"}) {
    ASSERT_EQ(std::rename(dir.Join(name).c_str(), dir.Join("followed/" + std::string(name)).c_str()), 0) << name;
  }
  const ToolRun once = Stats(dir, args);
  ASSERT_EQ(once.exitStatus, followed.exitStatus) << once.err;
  EXPECT_EQ(followed.out, once.out);
  for (const char* name : {"run.html", "run.prom", "run.hlog"}) {
    EXPECT_TRUE(ReadFile(dir.Join("followed/" + std::string(name))) == ReadFile(dir.Join(name))) << name;
  }
}

TEST(Follow, FinalOutputsAreTheOneShotRunsOfTheCompleteLogs) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(Generate(dir, 4000));
  const std::string a = ReadFile(dir.Join("gen/raw-0.jsonl")), b = ReadFile(dir.Join("gen/raw-1.jsonl"));
  RunOptions options;
  options.stderrPath = dir.Join("follow.err");
  bool sawLivePage = false;
  options.whileRunning = [&](pid_t) {
    // Neither log is there before the follow has said it waits for both.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(options.stderrPath).find("b.jsonl does not") != std::string::npos; }));
    std::thread rotated([&] {
      std::mt19937_64 random(1);
      // Rotated where a line ends, as a logger rotates: the old file is read to its end, then the new one.
      const std::size_t half = a.find('\n', a.size() / 2) + 1;
      WriteInChunks(dir.Join("a.jsonl"), std::string_view(a).substr(0, half), random);
      ASSERT_EQ(std::rename(dir.Join("a.jsonl").c_str(), dir.Join("a.jsonl.1").c_str()), 0);
      WriteInChunks(dir.Join("a.jsonl"), std::string_view(a).substr(half), random);
    });
    std::thread rewritten([&] {
      std::mt19937_64 random(2);
      WriteInChunks(dir.Join("b.jsonl"), std::string_view(b).substr(0, b.size() / 3), random);
      sawLivePage = WaitFor([&] { return IsLivePage(dir.Join("run.html")); });
      ASSERT_EQ(::truncate(dir.Join("b.jsonl").c_str(), 0), 0);
      // Written again once the follow has seen it cut short, not before it could.
      ASSERT_TRUE(WaitFor([&] { return ReadFile(options.stderrPath).find("shorter") != std::string::npos; }));
      WriteInChunks(dir.Join("b.jsonl"), b, random);
    });
    rotated.join();
    rewritten.join();
  };
  const std::vector<std::string> follow = {"-follow", "-every", "100ms", "-idle", "2s"};
  const ToolRun followed = Stats(dir, Joined(Joined(follow, kOutputs), kInputs), options);
  ASSERT_EQ(followed.exitStatus, 0) << followed.err;
  EXPECT_TRUE(sawLivePage);
  EXPECT_EQ(followed.err,
            "latency-stats: raw log a.jsonl does not exist yet: waiting for it\n"
            "latency-stats: raw log b.jsonl does not exist yet: waiting for it\n"
            "latency-stats: raw log b.jsonl is shorter than what was read of it: reading it again from its start\n");
  ASSERT_EQ(std::rename(dir.Join("a.jsonl").c_str(), dir.Join("a.jsonl.2").c_str()), 0);
  dir.Write("a.jsonl", a);
  ExpectTheOneShotRunsOutputs(dir, followed, Joined(kOutputs, kInputs));
}

// Every way a follow ends on its own or is ended: the final outputs and the
// gates' exit status, as the one-shot run's; SIGINT, SIGTERM and SIGHUP are
// the normal way to end it.
TEST(Follow, EndsWithTheOneShotRunsOutputsAndStatusHoweverItEnds) {
  const std::vector<std::string> gate = {"-fail", "end_to_end.count>1"};
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, 0}) {
    TempDir dir;
    std::vector<std::string> inputs = kInputs;
    RunOptions options;
    if (signal == 0) {
      // Pipes end the follow when their writers close them: a FIFO, and standard input ("-") from another.
      for (const char* name : {"a.fifo", "b.fifo"}) ASSERT_EQ(::mkfifo(dir.Join(name).c_str(), 0644), 0);
      inputs = {"-input", "a.fifo", "-input", "-"};
      options.stdinPath = dir.Join("b.fifo");
      options.whileRunning = [&](pid_t) {
        // Standard input first: the run opens it before it starts.
        for (const char* node : {"b", "a"}) {
          const int fd = ::open(dir.Join(std::string(node) + ".fifo").c_str(), O_WRONLY);
          const std::string log = ReadFile(kExamples + "/node-" + node + ".jsonl");
          ASSERT_EQ(::write(fd, log.data(), log.size()), static_cast<ssize_t>(log.size()));
          ::close(fd);
        }
      };
    } else {
      dir.Write("a.jsonl", ReadFile(kExamples + "/node-a.jsonl"));
      dir.Write("b.jsonl", ReadFile(kExamples + "/node-b.jsonl"));
      options.whileRunning = [&](pid_t pid) {
        ASSERT_TRUE(WaitFor([&] { return IsLivePage(dir.Join("run.html")); }));
        ::kill(pid, signal);
      };
    }
    const ToolRun followed =
        Stats(dir, Joined(Joined(Joined({"-follow", "-every", "50ms"}, gate), kOutputs), inputs), options);
    EXPECT_EQ(followed.exitStatus, 3) << signal << ": " << followed.err;
    if (signal == 0) {
      // The logs as they stand, for a one-shot run: a FIFO read again would wait for
      // a writer, so its bytes go into a file of its name, and standard input's into
      // one named "-", which is what a one-shot run's -input - opens.
      ASSERT_EQ(::unlink(dir.Join("a.fifo").c_str()), 0);
      dir.Write("a.fifo", ReadFile(kExamples + "/node-a.jsonl"));
      dir.Write("-", ReadFile(kExamples + "/node-b.jsonl"));
    }
    ExpectTheOneShotRunsOutputs(dir, followed, Joined(Joined(gate, kOutputs), inputs));
  }
}

// A bad line stops a follow as it stops a one-shot run, but only once it is
// whole; the last snapshot's files stay as they were.
TEST(Follow, ABadLineStopsItOnceWholeAndTheLastSnapshotStays) {
  TempDir dir;
  dir.Write("a.jsonl", ReadFile(kExamples + "/node-a.jsonl"));
  const std::string b = ReadFile(kExamples + "/node-b.jsonl");
  dir.Write("b.jsonl", b + "{\"event\": ");
  const std::size_t badLine = static_cast<std::size_t>(std::count(b.begin(), b.end(), '\n')) + 1;
  RunOptions options;
  options.whileRunning = [&](pid_t pid) {
    ASSERT_TRUE(WaitFor([&] { return IsLivePage(dir.Join("run.html")); }));
    std::this_thread::sleep_for(milliseconds(300));  // several snapshots, the partial line read each time
    siginfo_t ended{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT), 0);
    ASSERT_EQ(ended.si_pid, 0) << "a partial line stopped the follow";
    const int fd = ::open(dir.Join("b.jsonl").c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(::write(fd, "oops}\n", 6), 6);
    ::close(fd);
  };
  const ToolRun followed = Stats(dir, Joined(Joined({"-follow", "-every", "50ms"}, kOutputs), kInputs), options);
  EXPECT_EQ(followed.exitStatus, 1);
  EXPECT_NE(
      followed.err.find("latency-stats: decode event from b.jsonl: line " + std::to_string(badLine) + ", column 11: "),
      std::string::npos)
      << followed.err;
  EXPECT_EQ(followed.out, "");
  EXPECT_TRUE(IsLivePage(dir.Join("run.html")));
  EXPECT_TRUE(ReadFile(dir.Join("run.html")).find("settled") != std::string::npos);
}

// The real chain on loopback: the node exporter's text-file collector on the
// follow's OpenMetrics file, Prometheus scraping it every second while the
// logs grow (tests/formats/check_live_chain.py starts and stops both).
TEST(Follow, PrometheusSeesTheMessagesGrowThroughTheNodeExporter) {
  if (!HasReader("/usr/bin/prometheus --version && /usr/bin/prometheus-node-exporter --version")) {
    GTEST_SKIP() << "prometheus or prometheus-node-exporter missing: make test installs them";
  }
  TempDir dir;
  const ToolRun chain =
      RunProgram("/usr/bin/python3", dir.path(),
                 {std::string(FORMATS_DIR) + "/check_live_chain.py", LATENCY_STATS_PATH, GENERATOR_PATH});
  EXPECT_EQ(chain.exitStatus, 0) << chain.err << chain.out;
}

}  // namespace
