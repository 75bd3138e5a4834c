/*
 * A slot's flag decides whether its path counts: Remember sets it, Forget clears it, and RemoveAll
 * unlinks what is still flagged.
 */
#include "latencylog/io/process.h"

#include <unistd.h>

#include <cstring>

namespace latencylog {

void TemporaryFiles::Remember(const std::string& path) {
  if (path.size() >= PATH_MAX) return;
  for (int slot = 0; slot < kSlots; ++slot) {
    if (used_[slot]) continue;
    std::memcpy(paths_[slot], path.c_str(), path.size() + 1);
    // Set last, so a signal during the copy finds the slot unused.
    used_[slot] = 1;
    return;
  }
}

void TemporaryFiles::Forget(const std::string& path) {
  for (int slot = 0; slot < kSlots; ++slot) {
    if (used_[slot] && path == paths_[slot]) used_[slot] = 0;
  }
}

void TemporaryFiles::RemoveAll() const {
  for (int slot = 0; slot < kSlots; ++slot) {
    if (used_[slot]) ::unlink(paths_[slot]);
  }
}

}  // namespace latencylog
