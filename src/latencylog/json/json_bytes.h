#pragma once

// The byte-level pieces of JSON that both the strict scanner and the compact
// cursors are made of: which bytes end plain string text, runs of digits read
// eight at a time, and the two-byte escapes.

#include <array>
#include <bit>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace latencylog {

namespace json_scan {

enum ByteClass : uint8_t { kPlain, kQuote, kBackslash, kControl, kNonASCII };

constexpr std::array<uint8_t, 256> MakeStringByteClasses() {
  std::array<uint8_t, 256> classes{};
  for (std::size_t b = 0; b < 256; ++b) {
    classes[b] = b < 0x20 ? kControl : b >= 0x80 ? kNonASCII : kPlain;
  }
  classes['"'] = kQuote;
  classes['\\'] = kBackslash;
  return classes;
}

inline constexpr std::array<uint8_t, 256> kStringByteClasses = MakeStringByteClasses();

inline uint8_t ClassOf(char c) { return kStringByteClasses[static_cast<unsigned char>(c)]; }

// The first byte at or after `p` that is not plain string text: a quote, a
// backslash, a control byte or a non-ASCII byte; `end` when there is none.
// Strings are most of a line, so they are scanned sixteen bytes at a time.
inline __attribute__((always_inline)) const char* SkipPlainStringBytes(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  for (; end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A signed comparison with 0x20 catches control bytes and, as negative
    // values, every non-ASCII byte.
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                         _mm_cmplt_epi8(bytes, space));
    if (const int mask = _mm_movemask_epi8(special)) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  while (p < end && ClassOf(*p) == kPlain) ++p;
  return p;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Eight bytes read as one little-endian word, first byte lowest: the long
// timestamps are most of a line's digits, so they go eight at a time.
inline constexpr bool kDigitWords = std::endian::native == std::endian::little;

// A nonzero byte for each byte of `chunk` that is not an ASCII digit: the high
// and low halves of each byte are tested on their own, so no carry crosses
// into the next byte, and the lowest nonzero byte is the first non-digit.
inline uint64_t NonDigitBytes(uint64_t chunk) {
  return ((chunk & 0xF0F0F0F0F0F0F0F0) ^ 0x3030303030303030) |
         (((chunk & 0x0F0F0F0F0F0F0F0F) + 0x0606060606060606) & 0x1010101010101010);
}

[[gnu::always_inline]] inline uint64_t EightDigitsValue(uint64_t chunk) {
  chunk -= 0x3030303030303030;
  chunk = chunk * 10 + (chunk >> 8);  // pairs of digits
  return ((chunk & 0x000000FF000000FF) * (100 + (1000000ull << 32)) +
          ((chunk >> 16) & 0x000000FF000000FF) * (1 + (10000ull << 32))) >>
         32;
}

// The value of the first `count` (below eight) bytes of `chunk`, all digits:
// moved to the top of the word behind '0's, they read as eight digits. The
// shift is split in two so that a count of 0 shifts all bits out.
[[gnu::always_inline]] inline uint64_t LeadingDigitsValue(uint64_t chunk, int count) {
  const int half = 32 - 4 * count;
  return EightDigitsValue(((chunk << half) << half) | (0x3030303030303030 >> (8 * count)));
}

inline constexpr std::array<uint64_t, 8> kPowersOfTen = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// Where the sixteen bytes at `p` are all digits, their value: pairs, then
// fours, then eights of them weighted together by multiply-adds, where a
// word at a time takes three times the instructions; a timestamp's digits
// are most of a line's.
[[gnu::always_inline]] inline bool SixteenDigitsValue(const char* p, uint64_t* value) {
#if defined(__SSE2__)
  const __m128i digits = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('0'));
  // As signed bytes, whatever was not a digit now lies below 0 or above 9.
  const __m128i outside =
      _mm_or_si128(_mm_cmplt_epi8(digits, _mm_setzero_si128()), _mm_cmpgt_epi8(digits, _mm_set1_epi8(9)));
  if (_mm_movemask_epi8(outside) != 0) return false;
  const __m128i tensAndOnes = _mm_setr_epi16(10, 1, 10, 1, 10, 1, 10, 1);
  const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(digits, _mm_setzero_si128()), tensAndOnes),
                                        _mm_madd_epi16(_mm_unpackhi_epi8(digits, _mm_setzero_si128()), tensAndOnes));
  const __m128i fours = _mm_madd_epi16(pairs, _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1));
  const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_setr_epi16(10000, 1, 10000, 1, 0, 0, 0, 0));
  const auto high = static_cast<uint32_t>(_mm_cvtsi128_si32(eights));
  const auto low = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(eights, 4)));
  *value = uint64_t{high} * 100000000 + low;
  return true;
#else
  (void)p, (void)value;
  return false;
#endif
}

// Nineteen decimal digits always fit 64 bits; only a twentieth can overflow.
inline constexpr std::ptrdiff_t kSafeDigits = 19;

// The value of the digits at `p`, at most kSafeDigits of them: sixteen at
// once where there are, else eight at a time while eight bytes remain;
// returns where it stopped.
inline __attribute__((always_inline)) const char* ReadSafeDigits(const char* p, const char* end, uint64_t* value) {
  const char* first = p;
  uint64_t sum = 0;
  if (end - p >= 16 && SixteenDigitsValue(p, &sum)) p += 16;
  for (uint64_t chunk; kDigitWords && p - first + 8 <= kSafeDigits && end - p >= 8; p += 8) {
    std::memcpy(&chunk, p, 8);
    if (const uint64_t others = NonDigitBytes(chunk)) {
      // The digits end within this word: no byte loop for a short number.
      const int count = std::countr_zero(others) / 8;
      *value = sum * kPowersOfTen[static_cast<std::size_t>(count)] + LeadingDigitsValue(chunk, count);
      return p + count;
    }
    sum = sum * 100000000 + EightDigitsValue(chunk);
  }
  // Past two words, a third holds the last digits that are safe: a timestamp's nineteen.
  if (kDigitWords && p - first == 16 && end - p >= 8) {
    uint64_t chunk;
    std::memcpy(&chunk, p, 8);
    const uint64_t others = NonDigitBytes(chunk);
    const int count = std::min(others ? std::countr_zero(others) / 8 : 8, static_cast<int>(kSafeDigits - 16));
    *value = sum * kPowersOfTen[static_cast<std::size_t>(count)] + LeadingDigitsValue(chunk, count);
    return p + count;
  }
  for (; p < end && IsDigit(*p) && p - first < kSafeDigits; ++p) sum = sum * 10 + static_cast<uint64_t>(*p - '0');
  *value = sum;
  return p;
}

inline const char* SkipDigits(const char* p, const char* end) {
  while (p < end && IsDigit(*p)) ++p;
  return p;
}

inline bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The character that the escape of a backslash and `c` stands for; 0 when `c`
// makes no such two-byte escape (after a "u" come four hexadecimal digits).
inline char SimpleEscapeValue(char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
  }
}

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline void AppendUTF8(std::string& out, uint32_t codePoint) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

}  // namespace json_scan

}  // namespace latencylog
