#include "cli/ending_signals.h"

#include <csignal>

namespace cli {

namespace {

// The one place a handler can find it: a command has one process.
latencylog::TemporaryFiles gTemporaries;

volatile std::sig_atomic_t gEndRequested = 0;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void RemoveTemporariesAndDie(int signal) {
  gTemporaries.RemoveAll();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Replaces one handler of the ending signals with another, leaving those the caller set apart.
void Handle(void (*from)(int), void (*to)(int)) {
  for (int signal : kEndingSignals) {
    struct sigaction current;
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != from) continue;
    struct sigaction next {};
    next.sa_handler = to;
    sigemptyset(&next.sa_mask);
    ::sigaction(signal, &next, nullptr);
  }
}

void AskToEnd(int) {
  gEndRequested = 1;
  Handle(AskToEnd, RemoveTemporariesAndDie);  // sigaction is safe in a handler
}

}  // namespace

latencylog::TemporaryFiles& CatchEndingSignals() {
  Handle(SIG_DFL, RemoveTemporariesAndDie);
  struct sigaction current;
  if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGXFSZ, SIG_IGN);
  return gTemporaries;
}

const volatile std::sig_atomic_t& EndOnSignals() {
  Handle(RemoveTemporariesAndDie, AskToEnd);
  return gEndRequested;
}

}  // namespace cli
