/*
 * Tests the JSON validator through its messages, then the word-at-a-time digit helpers beneath it.
 * The validator's tests compare whole messages, so wording and column are both fixed by them. The
 * helpers are tried with each byte value at each place, and the number reader is held against a
 * plain byte loop written in the test.
 */
#include "latencylog/json/json_scanner.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace latencylog {
namespace {

// Turns the result into text so that one comparison covers both outcomes; the faults expected
// below begin with "column", so none can be taken for "valid".
std::string Scan(std::string_view text) {
  const Error fault = JsonScanner::Validate(text);
  return fault ? fault.message() : "valid";
}

TEST(JsonScanner, AcceptsEveryKindOfValue) {
  for (std::string_view text :
       {"null", " true ", "false", "0", "-0", "12.5e-3", "1E+2", "\"\"", "\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\"",
        "\"\xC3\xA9 \xFF\"", "[]", "{}", "[1,[2,{}],{\"a\":[null]}]", " {\"k\" : \"v\" , \"n\":1}\t"}) {
    EXPECT_EQ(Scan(text), "valid") << text;
  }
}

TEST(JsonScanner, NamesEachFaultWithItsColumn) {
  // Columns count from 1. Input that breaks off is faulted one past its end, as "1." is at column
  // 3, but a bad literal or escape is faulted where it begins. In "01" the 0 is already a complete
  // number, so the 1 after it is the unexpected data.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "column 1: expected a JSON value"},
      {"[1,]", "column 4: expected a JSON value"},
      {"[1 2]", "column 4: expected ',' or ']' after array element"},
      {"{\"a\" 1}", "column 6: expected ':' after object key"},
      {"{\"a\":1,}", "column 8: expected '\"' to begin an object key"},
      {"{\"a\":1 \"b\":2}", "column 8: expected ',' or '}' after object member"},
      {"01", "column 2: unexpected data after the JSON value"},
      {"1.", "column 3: invalid number: expected a digit after '.'"},
      {"1e", "column 3: invalid number: expected a digit in the exponent"},
      {"-", "column 2: invalid number: expected a digit"},
      {"tru", "column 1: invalid literal: expected true, false or null"},
      {"\"abc", "column 5: unterminated string"},
      {"\"a\tb\"", "column 3: control character in string"},
      {"\"\\x\"", "column 2: invalid escape in string"},
      {"\"\\u12\"", "column 2: invalid \\u escape: expected four hexadecimal digits"},
      {"{} {}", "column 4: unexpected data after the JSON value"},
  };
  for (const auto& [text, fault] : cases) EXPECT_EQ(Scan(text), fault) << text;
}

TEST(JsonScanner, LimitsNestingWithoutRecursion) {
  const auto nested = [](int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
  };
  EXPECT_EQ(Scan(nested(JsonScanner::kMaxNesting)), "valid");
  EXPECT_EQ(Scan(nested(JsonScanner::kMaxNesting + 1)), "column 10001: nesting deeper than 10000 levels");
  // A million open brackets must be refused at the first one too deep, before the missing closing
  // brackets matter.
  EXPECT_EQ(Scan(std::string(1000000, '[')), "column 10001: nesting deeper than 10000 levels");
}

// Every byte value at every place of a word of digits: a carry or a half-byte
// test that let ':' or '/' pass as a digit would show here.
TEST(JsonScan, FindsTheFirstNonDigitOfAWord) {
  if constexpr (!json_scan::kDigitWords) GTEST_SKIP() << "words are read little-endian";
  for (int place = 0; place < 8; ++place) {
    for (int byte = 0; byte < 256; ++byte) {
      char bytes[8];
      std::memset(bytes, '7', sizeof bytes);
      bytes[place] = static_cast<char>(byte);
      uint64_t chunk;
      std::memcpy(&chunk, bytes, sizeof chunk);
      const uint64_t others = json_scan::NonDigitBytes(chunk);
      if (json_scan::IsDigit(static_cast<char>(byte))) {
        EXPECT_EQ(others, 0u) << place << " " << byte;
      } else {
        // In a little-endian word the first byte in memory is the lowest, so the lowest set bit
        // divided by 8 gives its place: a ':' at place 3 must set its first bit somewhere in 24 to
        // 31. Bits above that byte are not checked.
        EXPECT_EQ(std::countr_zero(others) / 8, place) << byte;
      }
    }
  }
}

// Every byte value at every place of a timestamp's first sixteen digits, and
// numbers of every length up to twenty digits: read as a byte loop reads them.
TEST(JsonScan, ReadsDigitsAsOneAtATimeDoes) {
  // The reference reading gives the value and the number of digits taken. It stops at kSafeDigits
  // as the real reader must, which matters for twenty nines, a number too large for 64 bits.
  const auto byByte = [](std::string_view text) {
    uint64_t value = 0;
    std::size_t at = 0;
    for (; at < text.size() && at < json_scan::kSafeDigits && json_scan::IsDigit(text[at]); ++at)
      value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    return std::pair(value, at);
  };
  const auto read = [](std::string_view text) {
    uint64_t value = 0;
    const char* end = json_scan::ReadSafeDigits(text.data(), text.data() + text.size(), &value);
    return std::pair(value, static_cast<std::size_t>(end - text.data()));
  };
  std::vector<std::string> texts;
  for (int place = 0; place < 16; ++place) {
    for (int byte = 0; byte < 256; ++byte) {
      // Nineteen digits and a comma, with one byte replaced: ':' at place 3 must give 987 and a
      // count of 3, while another digit there only changes the value.
      std::string text = "9876543210987654321,";
      text[static_cast<std::size_t>(place)] = static_cast<char>(byte);
      texts.push_back(text);
    }
  }
  for (std::size_t digits = 0; digits <= 20; ++digits) {
    texts.push_back(std::string("18446744073709551615").substr(0, digits) + "}");
    // No delimiter follows here, so the end pointer alone must stop the reader, including on the
    // empty text.
    texts.push_back(std::string("99999999999999999999").substr(0, digits));  // the line ends with the number
  }
  for (const std::string& text : texts) EXPECT_EQ(read(text), byByte(text)) << text;
}

}  // namespace
}  // namespace latencylog
