#pragma once

#include <string>
#include <string_view>

namespace latencylog {

// `text` as it may be printed on a terminal: every C0 and C1 control
// character, DEL, U+2028 and U+2029 written as an escape ("\r", "\n", "\t",
// "\x1b", "\u009b", "\u2028"), so that a text from the logs can neither move
// the cursor, clear the screen nor forge a line. Everything else as it is.
std::string TerminalSafe(std::string_view text);

}  // namespace latencylog
