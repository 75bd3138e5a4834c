#include "latencylog/error.h"

#include <cstring>

namespace latencylog {

Error WrapError(std::string_view context, std::string_view cause) {
  std::string message;
  message.reserve(context.size() + 2 + cause.size());
  message.append(context).append(": ").append(cause);
  return Error(std::move(message));
}

Error SystemError(std::string_view context, int errnum) { return WrapError(context, std::strerror(errnum)); }

}  // namespace latencylog
