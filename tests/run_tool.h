#pragma once

#include <string>
#include <vector>

// What one run of the built latency-summary executable did.
struct ToolRun {
  int exitStatus = -1;
  std::string out;
  std::string err;
  long peakRssKiB = 0;
};

// Runs the latency-summary executable with `args` in the working directory `cwd`.
ToolRun RunTool(const std::string& cwd, const std::vector<std::string>& args);

// The same for the executable at `path`.
ToolRun RunProgram(const std::string& path, const std::string& cwd, const std::vector<std::string>& args);

// The lines of a run's standard error with their "YYYY/MM/DD HH:MM:SS " prefix
// checked and removed; a line without it is kept whole, marked "<no time stamp>".
std::vector<std::string> LogMessages(const std::string& err);
