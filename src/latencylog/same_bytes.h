#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace latencylog {

// Equality of two short byte strings, compared eight bytes at a time inline:
// the decoder and the fold compare keys and names this way for every line, where
// a library call per comparison would cost more than the comparison itself.
inline bool SameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  std::size_t i = 0;
  for (; i + 8 <= a.size(); i += 8) {
    uint64_t wordA, wordB;
    std::memcpy(&wordA, a.data() + i, 8);
    std::memcpy(&wordB, b.data() + i, 8);
    if (wordA != wordB) return false;
  }
  for (; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace latencylog
