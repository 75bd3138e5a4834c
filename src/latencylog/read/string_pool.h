#pragma once

// The strings of message keys, hashed and kept once each.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "latencylog/text/same_bytes.h"

namespace latencylog {

inline uint64_t MixWord(uint64_t hash, uint64_t word) {
  hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
  return hash ^ (hash >> 32);
}

template <typename Word>
inline Word LoadWord(const char* p) {
  Word word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Whole words, the last one overlapping the one before; a short text is read
// as two overlapping halves or three single bytes, with no call to copy it.
inline uint64_t HashBytes(uint64_t hash, std::string_view bytes) {
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  hash = MixWord(hash, n);
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) hash = MixWord(hash, LoadWord<uint64_t>(p + i));
    return MixWord(hash, LoadWord<uint64_t>(p + n - 8));
  }
  if (n >= 4) return MixWord(hash, (uint64_t{LoadWord<uint32_t>(p)} << 32) | LoadWord<uint32_t>(p + n - 4));
  if (n == 0) return hash;
  const auto byte = [p](std::size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
  return MixWord(hash, (byte(0) << 16) | (byte(n / 2) << 8) | byte(n - 1));
}

// The distinct strings of message keys, each kept once and named by a number:
// a handful of senders, receivers and types stand for hundreds of thousands of messages.
class StringPool {
 public:
  uint32_t Intern(std::string_view text) {
    const uint64_t hash = HashBytes(0, text);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      const uint32_t id = slots_[slot];
      if (id == kEmpty) {
        slots_[slot] = static_cast<uint32_t>(strings_.size());
        strings_.emplace_back(text);
        hashes_.push_back(hash);
        if (strings_.size() * 2 > slots_.size()) Grow();
        return static_cast<uint32_t>(strings_.size() - 1);
      }
      if (hashes_[id] == hash && SameBytes(strings_[id], text)) return id;
    }
  }

  const std::string& Text(uint32_t id) const { return strings_[id]; }
  std::size_t size() const { return strings_.size(); }

  // For each id, the position of its string among all of them in ascending
  // byte order: comparing ranks compares the strings.
  std::vector<uint32_t> RanksInByteOrder() const;

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;

  void Grow();

  std::vector<std::string> strings_;
  std::vector<uint64_t> hashes_;
  std::vector<uint32_t> slots_ = std::vector<uint32_t>(64, kEmpty);
};

}  // namespace latencylog
