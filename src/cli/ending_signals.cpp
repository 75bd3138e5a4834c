#include "cli/ending_signals.h"

#include <csignal>

namespace cli {

namespace {

// The one place a handler can find it: a command has one process.
latencylog::TemporaryFiles gTemporaries;

void RemoveTemporariesAndDie(int signal) {
  gTemporaries.RemoveAll();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

latencylog::TemporaryFiles& CatchEndingSignals() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current;
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction removing {};
    removing.sa_handler = RemoveTemporariesAndDie;
    sigemptyset(&removing.sa_mask);
    ::sigaction(signal, &removing, nullptr);
  }
  struct sigaction current;
  if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGXFSZ, SIG_IGN);
  return gTemporaries;
}

}  // namespace cli
