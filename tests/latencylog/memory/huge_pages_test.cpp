#include "latencylog/memory/huge_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

namespace latencylog {
namespace {

// Whether the page at `p` is mapped: mincore fails with ENOMEM on one that is not.
bool Mapped(void* p) {
  unsigned char resident;
  return ::mincore(p, 4096, &resident) == 0 || errno != ENOMEM;
}

TEST(HugePages, PagesGivenBackAreTakenAgainAsTheyWereAndLetGoOnceNoneFits) {
  constexpr std::size_t kPage = kHugePageBytes;
  auto* first = static_cast<unsigned char*>(MapHugePages(3 * kPage));
  std::memset(first, 0x5a, 3 * kPage);
  UnmapPages(first, 3 * kPage);
  ASSERT_TRUE(Mapped(first));  // kept, its pages faulted in

  // A smaller array takes the piece's start, its bytes as they were; the rest goes back.
  auto* again = static_cast<unsigned char*>(MapHugePages(kPage + 1));
  ASSERT_EQ(again, first);
  EXPECT_EQ(again[2 * kPage - 1], 0x5a);
  EXPECT_FALSE(Mapped(first + 2 * kPage));

  // An array that fits in no piece kept is mapped anew, and the kept ones are
  // let go: unmapped, or mapped again as the new array, fresh and zeroed.
  UnmapPages(again, kPage + 1);
  auto* larger = static_cast<unsigned char*>(MapHugePages(4 * kPage));
  if (first >= larger && first < larger + 4 * kPage) {
    EXPECT_EQ(*first, 0);
  } else {
    EXPECT_FALSE(Mapped(first));
  }
  UnmapPages(larger, 4 * kPage);
}

}  // namespace
}  // namespace latencylog
