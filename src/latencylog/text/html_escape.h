#pragma once

#include <string>
#include <string_view>

namespace latencylog {

// Appends `text` escaped for HTML element content and attribute values alike:
// & < > " ' + become &amp; &lt; &gt; &#34; &#39; &#43;, and a NUL byte becomes
// U+FFFD; every other byte is kept.
void AppendHTMLEscaped(std::string& out, std::string_view text);

}  // namespace latencylog
