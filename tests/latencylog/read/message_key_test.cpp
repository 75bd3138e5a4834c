/*
 * Checks equality and order of MessageKey, whose members are given as type, ID, from and to. The
 * sort order differs from that member order: from, to, ID and type last.
 */
#include "latencylog/read/message_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace latencylog {
namespace {

TEST(MessageKey, EqualOnlyWhenAllFourFieldsAre) {
  const MessageKey key{"chat", 7, "a", "b"};
  EXPECT_EQ(key, (MessageKey{"chat", 7, "a", "b"}));
  // Each key differs from the first in one field only, so a comparison that skipped a field would
  // fail for it.
  for (const MessageKey& other : {MessageKey{"file", 7, "a", "b"}, MessageKey{"chat", 8, "a", "b"},
                                  MessageKey{"chat", 7, "A", "b"}, MessageKey{"chat", 7, "a", "bb"}}) {
    EXPECT_FALSE(key == other);
  }
}

TEST(MessageKey, SortsByFromToUnsignedIDThenTypeBytewise) {
  std::vector<MessageKey> keys = {{"t", UINT64_MAX, "a", "b"}, {"t", 9, "b", "a"},        {"t", 9, "ab", "a"},
                                  {"t", 9, "B", "a"},          {"t", 9, "\xC3\xA9", "a"}, {"b", 2, "a", "b"},
                                  {"a", 2, "a", "b"},          {"t", 9, "a", ""}};
  std::sort(keys.begin(), keys.end());
  // UINT64_MAX comes after 2, where a signed comparison would take it for -1. The byte C3 comes
  // after "b", which needs bytes compared as unsigned.
  const std::vector<MessageKey> expected = {{"t", 9, "B", "a"}, {"t", 9, "a", ""},           {"a", 2, "a", "b"},
                                            {"b", 2, "a", "b"}, {"t", UINT64_MAX, "a", "b"}, {"t", 9, "ab", "a"},
                                            {"t", 9, "b", "a"}, {"t", 9, "\xC3\xA9", "a"}};
  EXPECT_EQ(keys, expected);
}

}  // namespace
}  // namespace latencylog
