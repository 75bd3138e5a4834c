#pragma once

#include <string>
#include <string_view>

namespace latencylog {

// The outcome of an operation that can fail: nothing on success, otherwise one
// human-readable message that already holds the text of every cause it wraps.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)), failed_(true) {}

  explicit operator bool() const { return failed_; }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
  bool failed_ = false;
};

// What every message of the analysis begins with, naming where it comes from.
inline constexpr std::string_view kErrorPrefix = "latencylog: ";

// "context: cause".
Error WrapError(std::string_view context, std::string_view cause);

// "context: <the system's description of errnum>".
Error SystemError(std::string_view context, int errnum);

}  // namespace latencylog
