#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "latencylog/text/text_buffer.h"

namespace latencylog {

// Writes `text` escaped for HTML element content and attribute values alike:
// & < > " ' + become &amp; &lt; &gt; &#34; &#39; &#43;, and a NUL byte becomes
// U+FFFD; every other byte is kept. No byte grows to more than five, so `out`
// needs room for MaxHTMLEscapedBytes(text.size()).
constexpr std::size_t MaxHTMLEscapedBytes(std::size_t textBytes) { return 5 * textBytes; }
char* WriteHTMLEscaped(char* out, std::string_view text);

inline void AppendHTMLEscaped(TextBuffer& out, std::string_view text) {
  out.CommitUpTo(WriteHTMLEscaped(out.Room(MaxHTMLEscapedBytes(text.size())), text));
}

}  // namespace latencylog
