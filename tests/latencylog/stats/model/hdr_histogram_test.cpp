#include "latencylog/stats/model/hdr_histogram.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace latencylog {
namespace {

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (const int b : bytes) out += static_cast<char>(b);
  return out;
}

// The encoding taken apart by hand: the compressed cookie and length, then
// zlib's inflate of the header and the counts as the format lays them out.
TEST(HdrHistogram, EncodesItsHeaderAndCountsAsTheFormatLaysThemOut) {
  HistogramRoom room;
  std::string encoded;
  {
    HdrHistogram histogram(3, -7, 3000, room);
    histogram.Record(std::vector<int64_t>{0, 1, 1});
    histogram.Record(std::vector<int64_t>{5, 3000, -7});  // after the values before
    EXPECT_EQ(histogram.TotalCount(), 6);
    encoded = histogram.Encode();
  }
  EXPECT_EQ(std::count(room.counts.begin(), room.counts.end(), 0),
            static_cast<std::ptrdiff_t>(room.counts.size()));  // given back empty
  EXPECT_TRUE(room.filled.empty());
  ASSERT_GT(encoded.size(), 8u);
  EXPECT_EQ(encoded.substr(0, 4), Bytes({0x1c, 0x84, 0x93, 0x14}));
  const auto length =
      static_cast<std::size_t>(static_cast<unsigned char>(encoded[6]) << 8 | static_cast<unsigned char>(encoded[7]));
  EXPECT_EQ(encoded.substr(4, 2), Bytes({0, 0}));
  ASSERT_EQ(length, encoded.size() - 8);
  std::string plain(1000, '\0');
  uLongf plainSize = plain.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(plain.data()), &plainSize,
                       reinterpret_cast<const Bytef*>(encoded.data() + 8), static_cast<uLong>(length)),
            Z_OK);
  plain.resize(plainSize);
  // 0 and -7 at index 0, 1 twice at 1, three empty, 5 at 5, 2,518 empty, 3000 at
  // 2524 (its bucket's second half counts by twos): zig-zag 2, 4, -3, 2, -2518, 2.
  const std::string payload = Bytes({0x04, 0x04, 0x05, 0x02, 0xAB, 0x27, 0x02});
  const std::string header = Bytes({0x1c, 0x84, 0x93, 0x13, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0,    3,     //
                                    0,    0,    0,    0,    0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x0B, 0xB8,  //
                                    0x3F, 0xF0, 0,    0,    0, 0, 0, 0});
  EXPECT_EQ(plain, header + payload);
}

// Counts kept only from the bucket of the least value up, and visited only
// where filled, encode as those of the whole range do: at each digit count, of
// values near 2^63 too.
TEST(HdrHistogram, EncodesTheSameWhateverTheLeastValueItIsGiven) {
  const std::vector<int64_t> cases[] = {
      {5, 5, 6, 70, 1000, 123456},
      {INT64_MAX, INT64_MAX - 1, INT64_MAX - 999999999, INT64_MAX / 3},
      {1, INT64_MAX},
  };
  HistogramRoom whole, bounded;
  for (int digits = 1; digits <= 5; ++digits) {
    for (const std::vector<int64_t>& values : cases) {
      const auto [least, greatest] = std::minmax_element(values.begin(), values.end());
      HdrHistogram fromZero(digits, 0, *greatest, whole), fromLeast(digits, *least, *greatest, bounded);
      fromZero.Record(values);
      fromLeast.Record(values);
      EXPECT_EQ(fromLeast.Encode(), fromZero.Encode()) << digits << " digits, from " << *least;
    }
  }
}

TEST(HdrHistogram, Base64IsTheStandardAlphabetPadded) {
  const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {Bytes({0xFB, 0xFF}), "+/8="},
                                                       {Bytes({0xFB, 0xFF, 0xBF}), "+/+/"},
                                                       {"Man is distinguished", "TWFuIGlzIGRpc3Rpbmd1aXNoZWQ="}};
  for (const auto& [bytes, text] : cases) {
    std::string out = "x";
    AppendBase64(out, bytes);
    EXPECT_EQ(out, "x" + text);
  }
}

}  // namespace
}  // namespace latencylog
