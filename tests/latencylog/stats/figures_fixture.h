#pragma once

// A small run's figures written out by hand, for the writers' tests: what
// they are given is the record itself, not values a builder figured.

#include "latencylog/stats/figures/figures.h"

namespace latencylog {

// Three chat messages from a to b; end to end 1, 2 and 3 µs, the other stages
// without values; the report's percentiles p50 and p99 at 95% confidence; with
// a baseline whose end to end was half as long when `withBaseline`.
RunFigures SmallRunFigures(bool withBaseline = false);

}  // namespace latencylog
