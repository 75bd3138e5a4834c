#pragma once

// The progress line's terminal: standard error, where it is one.

#include "latencylog/io/progress.h"

namespace cli {

// Standard error when it is a terminal, with the monotonic clock; none otherwise.
latencylog::ProgressTerminal* StandardErrorTerminal();

}  // namespace cli
