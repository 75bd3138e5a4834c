/*
 * Checks which bytes AppendJSONString escapes, which it passes through, and how it replaces
 * invalid UTF-8.
 */
#include "latencylog/text/json_string.h"

#include <gtest/gtest.h>

namespace latencylog {
namespace {

TEST(AppendJSONString, EscapesExactlyTheListedBytes) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"<b>&</b>", R"("\u003cb\u003e\u0026\u003c/b\u003e")"},
      {"/ ' \x7F", "\"/ ' \x7F\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAA", "\"\\u2028\\u2029\xE2\x80\xAA\""},
      {"a\xFF"
       "b",
       R"("a\ufffdb")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},
  };
  for (const Case& c : cases) {
    TextBuffer out;
    // Text already in the buffer must survive, since the function appends.
    out += "prefix:";
    AppendJSONString(out, c.text);
    EXPECT_EQ(out.view(), "prefix:" + c.json);
  }
}

}  // namespace
}  // namespace latencylog
