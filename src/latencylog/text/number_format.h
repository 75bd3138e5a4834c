#pragma once

#include <cstdint>
#include <string>

namespace latencylog {

// Plain decimal, "-" before a negative value; no locale.
void AppendDecimal(std::string& out, int64_t value);
void AppendDecimal(std::string& out, uint64_t value);

// `decimals` digits after the point, rounded as printf's "%.Nf" rounds the
// exact binary value.
void AppendFixed(std::string& out, double value, int decimals);

}  // namespace latencylog
