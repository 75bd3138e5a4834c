#include "latencylog/number_format.h"

#include <charconv>

namespace latencylog {

namespace {

template <typename Integer>
void AppendInteger(std::string& out, Integer value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

}  // namespace

void AppendDecimal(std::string& out, int64_t value) { AppendInteger(out, value); }

void AppendDecimal(std::string& out, uint64_t value) { AppendInteger(out, value); }

void AppendFixed(std::string& out, double value, int decimals) {
  // Large enough for any finite double in fixed notation with the decimals asked for.
  char digits[400];
  const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
  out.append(digits, result.ptr);
}

}  // namespace latencylog
