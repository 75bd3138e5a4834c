/*
 * Orders the pooled strings and enlarges the hash table, which holds ids only, so neither changes
 * an id already given out.
 */
#include "latencylog/read/string_pool.h"

#include <algorithm>
#include <numeric>

namespace latencylog {

std::vector<uint32_t> StringPool::RanksInByteOrder() const {
  std::vector<uint32_t> byText(strings_.size());
  std::iota(byText.begin(), byText.end(), 0u);
  std::sort(byText.begin(), byText.end(), [this](uint32_t a, uint32_t b) { return strings_[a] < strings_[b]; });
  std::vector<uint32_t> ranks(strings_.size());
  for (uint32_t rank = 0; rank < byText.size(); ++rank) ranks[byText[rank]] = rank;
  return ranks;
}

void StringPool::Grow() {
  // Doubling keeps the size a power of two, which the mask relies on; the kept hashes spare
  // reading the strings again.
  slots_.assign(slots_.size() * 2, kEmpty);
  const std::size_t mask = slots_.size() - 1;
  for (uint32_t id = 0; id < strings_.size(); ++id) {
    std::size_t slot = hashes_[id] & mask;
    while (slots_[slot] != kEmpty) slot = (slot + 1) & mask;
    slots_[slot] = id;
  }
}

}  // namespace latencylog
