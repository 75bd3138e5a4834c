#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "latencylog/text/text_buffer.h"

namespace latencylog {

// Writes `text` as a JSON string: quoted; `"` and `\` escaped; \b \f \n \r \t;
// other control bytes as \u00xx; < > & as \u003c \u003e \u0026 so the text is
// safe inside HTML; U+2028 and U+2029 escaped; each byte that is not part of
// well-formed UTF-8 written as \ufffd; everything else as it is. No byte grows
// to more than six, so `out` needs room for MaxJSONStringBytes(text.size()).
constexpr std::size_t MaxJSONStringBytes(std::size_t textBytes) { return 2 + 6 * textBytes; }
char* WriteJSONString(char* out, std::string_view text);

inline void AppendJSONString(TextBuffer& out, std::string_view text) {
  out.CommitUpTo(WriteJSONString(out.Room(MaxJSONStringBytes(text.size())), text));
}

}  // namespace latencylog
