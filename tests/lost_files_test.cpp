// A run that is stopped, or that fills the disk, never leaves a part of an
// output under the output's name: the name holds the previous file or the
// whole new one.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <thread>

#include "run_tool.h"
#include "temp_dir.h"

namespace {

const std::string kExamples = EXAMPLES_DIR;

// The names in `dir` that begin with `prefix`.
std::vector<std::string> NamesStartingWith(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::string_view(entry->d_name).starts_with(prefix)) names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  return names;
}

// Sends `signal` as soon as a file named `prefix`... appears in `dir`.
RunOptions SignalOnceWriting(const std::string& dir, const std::string& prefix, int signal) {
  RunOptions options;
  options.whileRunning = [=](pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (NamesStartingWith(dir, prefix).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(pid, signal);
  };
  return options;
}

// A workload whose summary takes a while to write, the old outputs of a
// smaller run beside it, and the outputs a whole run writes.
class InterruptedRun : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    workload_ = new TempDir;
    const std::string generate =
        std::string(GENERATOR_PATH) + " -messages 60000 -files 2 -seed 3 -output-dir " + workload_->path();
    ASSERT_EQ(std::system(generate.c_str()), 0);
    ASSERT_EQ(RunTool(workload_->path(), Inputs("whole/s.jsonl")).exitStatus, 0);
  }
  static void TearDownTestSuite() { delete workload_; }

  static std::vector<std::string> Inputs(const std::string& output) {
    return {"-input", workload_->Join("raw-0.jsonl"), "-input", workload_->Join("raw-1.jsonl"), "-output", output};
  }
  static std::string Whole(const std::string& name) { return ReadFile(workload_->Join("whole/" + name)); }

  void WriteOldOutputs() {
    dir_.Write("s.jsonl", "old summary\n");
    dir_.Write("s.html", "old chart\n");
  }

  static TempDir* workload_;
  TempDir dir_;
};

TempDir* InterruptedRun::workload_ = nullptr;

TEST_F(InterruptedRun, ASignalDuringTheSummaryLeavesTheOldOutputs) {
  for (int signal : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
    WriteOldOutputs();
    const ToolRun run = RunProgram(LATENCY_SUMMARY_PATH, dir_.path(), Inputs("s.jsonl"),
                                   SignalOnceWriting(dir_.path(), ".s.jsonl.", signal));
    EXPECT_EQ(run.exitStatus, 128 + signal);
    EXPECT_EQ(ReadFile(dir_.Join("s.jsonl")), "old summary\n") << signal;
    EXPECT_EQ(ReadFile(dir_.Join("s.html")), "old chart\n") << signal;
    // Only SIGKILL, which nothing can catch, leaves its temporary file, named for what it is.
    const std::vector<std::string> left = NamesStartingWith(dir_.path(), ".");
    const std::size_t temporaries = left.size() - 2;  // "." and ".."
    EXPECT_EQ(temporaries, signal == SIGKILL ? 1u : 0u) << signal;
    for (const std::string& name : left) {
      if (name != "." && name != "..") ::unlink(dir_.Join(name).c_str());
    }
  }
}

TEST_F(InterruptedRun, ASignalDuringTheChartLeavesTheWholeNewSummary) {
  WriteOldOutputs();
  const ToolRun run = RunProgram(LATENCY_SUMMARY_PATH, dir_.path(), Inputs("s.jsonl"),
                                 SignalOnceWriting(dir_.path(), ".s.html.", SIGTERM));
  EXPECT_EQ(run.exitStatus, 128 + SIGTERM);
  EXPECT_TRUE(ReadFile(dir_.Join("s.jsonl")) == Whole("s.jsonl"));
  EXPECT_EQ(ReadFile(dir_.Join("s.html")), "old chart\n");
  EXPECT_EQ(NamesStartingWith(dir_.path(), ".s."), std::vector<std::string>{});
}

TEST_F(InterruptedRun, AFullDiskLeavesTheOldOutputsOrNone) {
  RunOptions full;
  full.fileSizeLimit = 1 << 20;  // the summary is far larger
  for (bool old : {true, false}) {
    if (old) WriteOldOutputs();
    const ToolRun run = RunProgram(LATENCY_SUMMARY_PATH, dir_.path(), Inputs("s.jsonl"), full);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(
        LogMessages(run.err),
        std::vector<std::string>{"write latency summary: latencylog: write summary file s.jsonl: File too large"});
    EXPECT_EQ(ReadFile(dir_.Join("s.jsonl")), old ? "old summary\n" : "<missing>");
    EXPECT_EQ(ReadFile(dir_.Join("s.html")), old ? "old chart\n" : "<missing>");
    EXPECT_EQ(NamesStartingWith(dir_.path(), ".s."), std::vector<std::string>{});
    ::unlink(dir_.Join("s.jsonl").c_str());
    ::unlink(dir_.Join("s.html").c_str());
  }
}

TEST_F(InterruptedRun, AFullDiskKeepsTheOldRunReport) {
  dir_.Write("report.html", "old report\n");
  RunOptions full;
  full.fileSizeLimit = 16 << 10;  // the page is larger
  const ToolRun run =
      RunProgram(LATENCY_STATS_PATH, dir_.path(), {"-html", "report.html", workload_->Join("whole/s.jsonl")}, full);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err, "latency-stats: flush report file report.html: File too large\n");
  EXPECT_EQ(ReadFile(dir_.Join("report.html")), "old report\n");
  EXPECT_EQ(NamesStartingWith(dir_.path(), ".report."), std::vector<std::string>{});
}

// Past a file-size limit the write fails with a line of the tool's, not SIGXFSZ.
TEST_F(InterruptedRun, AFileSizeLimitOnStandardOutputIsAWriteFailure) {
  RunOptions limited;
  limited.fileSizeLimit = 4 << 10;  // the JSON is larger
  limited.stdoutPath = dir_.Join("report.json");
  const ToolRun run = RunProgram(LATENCY_STATS_PATH, dir_.path(), {"-json", workload_->Join("whole/s.jsonl")}, limited);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err, "latency-stats: write standard output: File too large\n");
}

}  // namespace

// Whether a process other than this one has the file open.
bool AnotherProcessHolds(dev_t device, ino_t inode) {
  const std::string self = std::to_string(::getpid());
  DIR* processes = ::opendir("/proc");
  bool held = false;
  while (const dirent* process = processes ? ::readdir(processes) : nullptr) {
    // Only the numbered entries are processes ("self" is this one too).
    if (process->d_name == self || !std::isdigit(static_cast<unsigned char>(process->d_name[0]))) continue;
    const std::string fds = std::string("/proc/") + process->d_name + "/fd";
    DIR* listing = ::opendir(fds.c_str());
    while (const dirent* fd = listing ? ::readdir(listing) : nullptr) {
      struct stat info;
      held = held ||
             (::stat((fds + "/" + fd->d_name).c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode);
    }
    if (listing) ::closedir(listing);
  }
  if (processes) ::closedir(processes);
  return held;
}

// The old outputs are replaced whole and let go of by the run itself, so that
// nothing of it holds them once it has ended. This test holds them open, so
// that no other file can take their inodes while it looks.
TEST_F(InterruptedRun, ReplacedOutputsAreGivenBackBeforeItEnds) {
  ASSERT_EQ(RunTool(dir_.path(), Inputs("s.jsonl")).exitStatus, 0);
  const int summary = ::open(dir_.Join("s.jsonl").c_str(), O_RDONLY | O_CLOEXEC);
  const int chart = ::open(dir_.Join("s.html").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(summary, 0);
  ASSERT_GE(chart, 0);
  ASSERT_EQ(RunTool(dir_.path(), Inputs("s.jsonl")).exitStatus, 0);
  EXPECT_EQ(ReadFile(dir_.Join("s.jsonl")), Whole("s.jsonl"));
  EXPECT_EQ(ReadFile(dir_.Join("s.html")), Whole("s.html"));
  EXPECT_EQ(NamesStartingWith(dir_.path(), "."), (std::vector<std::string>{".", ".."}));
  for (const int old : {summary, chart}) {
    struct stat info;
    ASSERT_EQ(::fstat(old, &info), 0);
    EXPECT_EQ(info.st_nlink, 0u);  // removed
    EXPECT_FALSE(AnotherProcessHolds(info.st_dev, info.st_ino));
    ::close(old);
  }
}
