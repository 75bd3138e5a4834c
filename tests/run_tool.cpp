/*
 * Starts a program in a child process with its standard streams in files, waits for it and hands
 * back its exit status, captured text and peak memory. RunTool is RunProgram with one path filled
 * in. LogMessages works on the captured standard error afterwards and uses HasTimeStamp to judge
 * each line before cutting its stamp. HasReader asks the shell whether an outside program answers,
 * so that a test can skip.
 */
#include "run_tool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_dir.h"

ToolRun RunTool(const std::string& cwd, const std::vector<std::string>& args) {
  return RunProgram(LATENCY_SUMMARY_PATH, cwd, args);
}

ToolRun RunProgram(const std::string& path, const std::string& cwd, const std::vector<std::string>& args,
                   const RunOptions& options) {
  TempDir capture;
  const std::string outPath = capture.Join("stdout");
  const std::string errPath = options.stderrPath.empty() ? capture.Join("stderr") : options.stderrPath;
  std::vector<char*> argv;
  std::string program = path;
  argv.push_back(program.data());
  // execv wants pointers to writable characters, so argv points into these copies; they must stay
  // unchanged until the child has started.
  std::vector<std::string> copies(args);
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string& stdoutPath = options.stdoutPath.empty() ? outPath : options.stdoutPath;
    const int out = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open(options.stdinPath.c_str(), O_RDONLY);
    // The files are opened before chdir, so relative paths in the options start from the test's
    // directory, not from `cwd`.
    if (out < 0 || err < 0 || in < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (options.closedStdout) ::close(1);
    // As from a terminal, whatever the test runner ignores.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) ::signal(signal, SIG_DFL);
    // Local times read the same on every machine.
    ::setenv("TZ", "UTC", 1);
    if (options.fileSizeLimit >= 0) {
      // Past the limit the kernel sends SIGXFSZ, which ends a process that does not ignore it.
      const struct rlimit limit = {static_cast<rlim_t>(options.fileSizeLimit),
                                   static_cast<rlim_t>(options.fileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Called before wait4: until the child is reaped its id cannot pass to another process.
  if (options.whileRunning) options.whileRunning(pid);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  ToolRun run;
  run.peakRssKiB = usage.ru_maxrss;
  // A death by signal reads as in a shell: SIGKILL, 9, gives 137.
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadFile(outPath);
  run.err = ReadFile(errPath);
  return run;
}

namespace {

// "YYYY/MM/DD HH:MM:SS " at the start of `line`.
bool HasTimeStamp(const std::string& line) {
  static constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    // A 'd' in the shape stands for one digit; other characters must match exactly.
    if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> LogMessages(const std::string& err) {
  std::vector<std::string> messages;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    // A last line without a newline still counts.
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(start, end - start);
    messages.push_back(HasTimeStamp(line) ? line.substr(20) : "<no time stamp> " + line);
    start = end + 1;
  }
  return messages;
}

bool HasReader(const std::string& check) {
  if (std::system((check + " > /dev/null 2>&1").c_str()) == 0) return true;
  const char* ci = std::getenv("CI");
  EXPECT_FALSE(ci && std::string(ci) == "true") << "missing under CI: " << check;
  return false;
}
