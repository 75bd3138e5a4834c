#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// What one run of the built latency-summary executable did.
struct ToolRun {
  int exitStatus = -1;
  std::string out;
  std::string err;
  long peakRssKiB = 0;
};

// How the world around a run differs from a plain one.
struct RunOptions {
  long fileSizeLimit = -1;  // bytes any file it writes may hold (RLIMIT_FSIZE): a disk that fills
  std::string stdoutPath;   // standard output to this file, such as /dev/full, instead of captured
  std::string stdinPath = "/dev/null";
  std::string stderrPath;  // standard error to this file, for a test to read while it runs; still captured
  bool closedStdout = false;
  // Called with the running process's id while it runs, e.g. to send it a signal.
  std::function<void(pid_t)> whileRunning;
};

// Runs the latency-summary executable with `args` in the working directory `cwd`.
ToolRun RunTool(const std::string& cwd, const std::vector<std::string>& args);

// The same for the executable at `path`.
ToolRun RunProgram(const std::string& path, const std::string& cwd, const std::vector<std::string>& args,
                   const RunOptions& options = {});

// The lines of a run's standard error with their "YYYY/MM/DD HH:MM:SS " prefix
// checked and removed; a line without it is kept whole, marked "<no time stamp>".
std::vector<std::string> LogMessages(const std::string& err);

// Whether an outside reader is here; under CI it must be, as make test installs it.
bool HasReader(const std::string& check);
