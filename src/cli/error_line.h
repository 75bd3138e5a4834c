#pragma once

// What both commands say on standard error, one line at a time.

#include <string_view>

namespace cli {

// `line` and a newline on standard error in one write, its control and
// direction characters escaped: a file name, an option value or a key from a
// log is shown, never obeyed by the terminal.
void PrintErrorLine(std::string_view line);

}  // namespace cli
