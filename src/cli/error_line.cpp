/*
 * Escapes the line first and appends the newline after it, so one fwrite carries both.
 */
#include "cli/error_line.h"

#include <cstdio>
#include <string>

#include "latencylog/text/terminal_text.h"

namespace cli {

void PrintErrorLine(std::string_view line) {
  const std::string shown = latencylog::TerminalSafe(line) + "\n";
  std::fwrite(shown.data(), 1, shown.size(), stderr);
}

}  // namespace cli
