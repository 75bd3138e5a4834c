#pragma once

// What a command sets up in its process before it writes anything.

#include <csignal>

#include "latencylog/io/process.h"

namespace cli {

// The registry of the command's temporary outputs, once SIGINT, SIGTERM and
// SIGHUP remove them and then end the process as they would have; only a
// signal that would end it is caught (one the caller ignores, as nohup's
// SIGHUP, stays ignored). A write past the file-size limit (ulimit -f) fails
// from then on, rather than SIGXFSZ ending the process.
latencylog::TemporaryFiles& CatchEndingSignals();

// For a run these signals end in its own way (a follow), once caught as
// above: the first one sets the flag returned, and any after it removes the
// outputs and ends the process as above.
const volatile std::sig_atomic_t& EndOnSignals();

}  // namespace cli
