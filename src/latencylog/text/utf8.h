#pragma once

#include <cstddef>

namespace latencylog {

// The length (2 to 4) of the well-formed UTF-8 sequence that starts with the
// non-ASCII byte at `p`, or 0 when that byte does not start one. Overlong forms,
// surrogates and code points above U+10FFFF are not well-formed; reads stop at `end`.
std::size_t WellFormedUTF8Length(const unsigned char* p, const unsigned char* end);

inline constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace latencylog
