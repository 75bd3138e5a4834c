/*
 * Runs TerminalSafe over a table of texts and expects exact results.
 */
#include "latencylog/text/terminal_text.h"

#include <gtest/gtest.h>

namespace latencylog {
namespace {

TEST(TerminalSafe, EscapesControlsAndDirectionMarksAndNothingBeside) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain é 日本", "plain é 日本"},
      {"\r\n\t\x1b\x7f", "\\r\\n\\t\\x1b\\x7f"},
      {"\xC2\x80\xC2\x9F\xC2\xA0", "\\u0080\\u009f\xC2\xA0"},  // C1, then a no-break space kept
      {"\xD8\x9C\xD8\x9B", "\\u061c\xD8\x9B"},
      {"\xE2\x80\x8D\xE2\x80\x8E\xE2\x80\x8F", "\xE2\x80\x8D\\u200e\\u200f"},
      {"\xE2\x80\xA8\xE2\x80\xAA\xE2\x80\xAE\xE2\x80\xAF", "\\u2028\\u202a\\u202e\xE2\x80\xAF"},
      {"\xE2\x81\xA5\xE2\x81\xA6\xE2\x81\xA9\xE2\x81\xAA", "\xE2\x81\xA5\\u2066\\u2069\xE2\x81\xAA"},
      {"cut \xE2\x80", "cut \xE2\x80"},  // a sequence cut short is no control
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalSafe(c.text), c.shown) << testing::PrintToString(c.text);
}

}  // namespace
}  // namespace latencylog
