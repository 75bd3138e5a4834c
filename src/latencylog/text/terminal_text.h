#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace latencylog {

// `text` as it may be printed on a terminal: every C0 and C1 control
// character, DEL, U+2028, U+2029 and the bidirectional controls (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) written as an escape
// ("\r", "\n", "\t", "\x1b", "\u009b", "\u202e"), so that a text from the logs
// or the command line can neither move the cursor, clear the screen, forge a
// line nor show itself reversed. Everything else as it is.
std::string TerminalSafe(std::string_view text);

// How many bytes of `text` from `at` on are one character TerminalSafe
// escapes; 0 where the character there is printed as it is.
std::size_t ControlCharacterLength(std::string_view text, std::size_t at);

}  // namespace latencylog
