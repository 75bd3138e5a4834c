#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace latencylog {

// Equality of two short byte strings, compared eight bytes at a time inline:
// the decoder and the fold compare keys and names this way for every line, where
// a library call per comparison would cost more than the comparison itself.
[[gnu::always_inline]] inline bool SameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const std::size_t n = a.size();
  const auto word = [](const char* p, auto width) {
    decltype(width) w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n >= 8) {
    // Whole words, then one last word that may overlap the one before.
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      if (word(a.data() + i, uint64_t{}) != word(b.data() + i, uint64_t{})) return false;
    }
    return word(a.data() + n - 8, uint64_t{}) == word(b.data() + n - 8, uint64_t{});
  }
  if (n >= 4) {
    return word(a.data(), uint32_t{}) == word(b.data(), uint32_t{}) &&
           word(a.data() + n - 4, uint32_t{}) == word(b.data() + n - 4, uint32_t{});
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace latencylog
