/*
 * Turns a decoding fault into an error that names the file, the current line number and the
 * fault's column.
 */
#include "latencylog/read/raw_log_reader.h"

namespace latencylog {

Error RawLogReader::DecodeError(std::string_view path, const DecodeFault& fault) const {
  return WrapError(
      std::string(kErrorPrefix) + "decode event from " + std::string(path),
      "line " + std::to_string(lines_.lineNumber()) + ", column " + std::to_string(fault.column) + ": " + fault.reason);
}

}  // namespace latencylog
