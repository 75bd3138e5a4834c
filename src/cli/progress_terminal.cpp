#include "cli/progress_terminal.h"

#include <unistd.h>

#include <ctime>
#include <string>

namespace cli {

namespace {

class StandardError : public latencylog::ProgressTerminal {
 public:
  double Seconds() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  }

  // Back to the line's start, the text, the rest of the line cleared; a
  // terminal that refuses a write is not written to again.
  void Show(std::string_view line) override {
    if (broken_) return;
    const std::string bytes = "\r" + std::string(line) + "\x1b[K";
    broken_ = ::write(STDERR_FILENO, bytes.data(), bytes.size()) < 0;
  }

 private:
  bool broken_ = false;
};

}  // namespace

latencylog::ProgressTerminal* StandardErrorTerminal() {
  static StandardError terminal;
  return ::isatty(STDERR_FILENO) == 1 ? &terminal : nullptr;
}

}  // namespace cli
