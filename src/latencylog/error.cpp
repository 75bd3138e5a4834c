/*
 * Builds failures and turns them into text. An Error holds no fault or owns one; In and AtColumn
 * alter a copy of it, so the original stays as it was, and both need an Error that holds a fault.
 * Format joins the known parts for message and text.
 */
#include "latencylog/error.h"

#include <cstring>

#include "latencylog/text/number_format.h"

namespace latencylog {

Error::Error(std::string cause) : fault_(std::make_unique<Fault>(Fault{std::move(cause), {}, {}, 0, 0})) {}

Error Error::FromErrno(int errnum, std::string_view context) {
  std::string cause(context);
  if (!cause.empty()) cause.append(": ");
  return Error(cause.append(std::strerror(errnum)));
}

Error Error::In(std::string_view action, std::string_view file, std::size_t line) const {
  Fault placed = *fault_;
  placed.action = action;
  placed.file = file;
  placed.line = line;
  return Error(std::make_unique<Fault>(std::move(placed)));
}

Error Error::AtColumn(std::size_t column) const {
  Fault placed = *fault_;
  placed.column = column;
  return Error(std::make_unique<Fault>(std::move(placed)));
}

std::string Error::Format(std::string_view prefix) const {
  if (!fault_) return {};
  const Fault& f = *fault_;
  std::string text;
  if (!f.action.empty()) text.append(prefix).append(f.action).append(" ").append(f.file).append(": ");
  if (f.line > 0) text.append("line ").append(DecimalText(f.line)).append(f.column > 0 ? ", " : ": ");
  if (f.column > 0) text.append("column ").append(DecimalText(f.column)).append(": ");
  return text.append(f.cause);
}

std::string Error::message() const { return Format(kErrorPrefix); }

std::string Error::text() const { return Format({}); }

}  // namespace latencylog
