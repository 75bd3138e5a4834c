#include "latencylog/text/html_escape.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "latencylog/text/utf8.h"

namespace latencylog {

namespace {

constexpr std::array<std::string_view, 256> MakeReplacements() {
  std::array<std::string_view, 256> replacements{};
  replacements['&'] = "&amp;";
  replacements['<'] = "&lt;";
  replacements['>'] = "&gt;";
  replacements['"'] = "&#34;";
  replacements['\''] = "&#39;";
  replacements['+'] = "&#43;";
  replacements['\0'] = kReplacementCharacter;
  return replacements;
}

constexpr std::array<std::string_view, 256> kReplacements = MakeReplacements();

constexpr std::array<uint8_t, 256> kEscapedBytes = [] {
  std::array<uint8_t, 256> escaped{};
  for (std::size_t b = 0; b < escaped.size(); ++b) escaped[b] = kReplacements[b].empty() ? 0 : 1;
  return escaped;
}();

// The replaced bytes themselves, for the search that compares whole blocks with each.
constexpr std::size_t kEscapedByteCount = [] {
  std::size_t count = 0;
  for (uint8_t escaped : kEscapedBytes) count += escaped;
  return count;
}();

constexpr std::array<char, kEscapedByteCount> kEscapedChars = [] {
  std::array<char, kEscapedByteCount> chars{};
  std::size_t next = 0;
  for (std::size_t b = 0; b < kEscapedBytes.size(); ++b) {
    if (kEscapedBytes[b]) chars[next++] = static_cast<char>(b);
  }
  return chars;
}();

bool IsEscaped(char c) { return kEscapedBytes[static_cast<unsigned char>(c)] != 0; }

// The first byte at or after `p` that is replaced, or `end`. Texts run for
// dozens of bytes between such bytes (most have none), so longer ones are
// searched sixteen bytes at a time.
const char* NextEscaped(const char* p, const char* end) {
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hits = _mm_setzero_si128();
    for (char c : kEscapedChars) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)));
    if (const int mask = _mm_movemask_epi8(hits)) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  while (p < end && !IsEscaped(*p)) ++p;
  return p;
}

}  // namespace

// The bytes between replaced ones are copied as runs.
char* WriteHTMLEscaped(char* out, std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (true) {
    const char* const escaped = NextEscaped(p, end);
    const std::size_t run = static_cast<std::size_t>(escaped - p);
    CopyBytes(out, p, run);
    out += run;
    if (escaped == end) return out;
    const std::string_view replacement = kReplacements[static_cast<unsigned char>(*escaped)];
    CopyBytes(out, replacement.data(), replacement.size());
    out += replacement.size();
    p = escaped + 1;
  }
}

}  // namespace latencylog
