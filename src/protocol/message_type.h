#pragma once

#include <string>
#include <string_view>

namespace protocol {

// The kind of a message, as named by the messaging system's protocol definitions.
using MessageType = std::string;

// Marks a file transfer; such messages carry a file name worth showing.
inline constexpr std::string_view kFileMessageType = "file";

}  // namespace protocol
