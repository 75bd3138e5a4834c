#pragma once

#include <string>
#include <string_view>

namespace latencylog {

// Appends `text` as a JSON string: quoted; `"` and `\` escaped; \b \f \n \r \t;
// other control bytes as \u00xx; < > & as \u003c \u003e \u0026 so the text is
// safe inside HTML; U+2028 and U+2029 escaped; each byte that is not part of
// well-formed UTF-8 written as \ufffd; everything else as it is.
void AppendJSONString(std::string& out, std::string_view text);

}  // namespace latencylog
