#pragma once

// Sizes, shares, rates and counted nouns as people read them, written one way
// for the progress line and the reports alike.

#include <string>
#include <string_view>

namespace latencylog {

// "3.1 GB", "310 MB", "12 kB", "512 B".
std::string FormatSize(double bytes);

// `percent` to `decimals` decimals, then "%": "12.3%", "7%".
std::string FormatPercent(double percent, int decimals);

// A rate per second: whole numbers with thousands separators from 100 on,
// three significant digits below ("2.50", "0.125").
std::string FormatRate(double perSecond);

// The count and its noun, plural but for one: "1 message", "2,000 messages".
std::string CountOf(__int128 count, std::string_view noun);

}  // namespace latencylog
