#include "latencylog/text/same_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace latencylog {
namespace {

// Every length up to two words and a bit, with the one differing byte at
// every position: the word-wise comparison must see each of them.
TEST(SameBytes, SeesADifferenceAtEveryPositionOfEveryLength) {
  for (std::size_t length = 0; length <= 20; ++length) {
    const std::string a(length, 'k');
    EXPECT_TRUE(SameBytes(a, std::string(length, 'k')));
    EXPECT_FALSE(SameBytes(a, std::string(length + 1, 'k')));
    for (std::size_t at = 0; at < length; ++at) {
      std::string b = a;
      b[at] = 'K';
      EXPECT_FALSE(SameBytes(a, b)) << length << " " << at;
    }
  }
}

}  // namespace
}  // namespace latencylog
