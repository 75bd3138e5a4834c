/*
 * Streams JSON into the caller's buffer, with Separate deciding what goes before each key or
 * value. A stack of open containers supplies the closing brackets and tells whether a comma is
 * due, while a flag set by Key marks the next value as completing a member.
 */
#include "latencylog/text/json_writer.h"

#include <cmath>
#include <string>

#include "latencylog/text/json_string.h"
#include "latencylog/text/number_format.h"

namespace latencylog {

void JsonWriter::Separate() {
  // Key has already written the comma or line break, so its value adds neither.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (open_.empty()) return;  // the document's one value
  Open& open = open_.back();
  if (!open.empty) out_ += ",";
  // A requested break replaces the space after the comma and is used up here.
  if (line_ >= 0) {
    out_ += "\n";
    out_.Append(std::string(static_cast<std::size_t>(line_), ' '));
    line_ = -1;
  } else if (!open.empty) {
    out_ += " ";
  }
  open.empty = false;
}

JsonWriter& JsonWriter::Object() {
  Separate();
  out_ += "{";
  open_.push_back({'}', true});
  return *this;
}

JsonWriter& JsonWriter::Array() {
  Separate();
  out_ += "[";
  open_.push_back({']', true});
  return *this;
}

JsonWriter& JsonWriter::End() {
  // Needs an open container: back() on an empty vector is undefined.
  out_.Append(open_.back().closer);
  open_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::Line(int indent) {
  line_ = indent;
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  Separate();
  AppendJSONString(out_, key);
  out_ += ": ";
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::Int(int64_t value) {
  Separate();
  AppendDecimal(out_, value);
  return *this;
}

JsonWriter& JsonWriter::Uint(uint64_t value) {
  Separate();
  AppendDecimal(out_, value);
  return *this;
}

JsonWriter& JsonWriter::Int(const std::optional<int64_t>& value) { return value ? Int(*value) : Null(); }

JsonWriter& JsonWriter::Real(const std::optional<double>& value) {
  // Null does its own separating, so this return must precede Separate or an array element would
  // get two commas.
  if (!value || !std::isfinite(*value)) return Null();
  Separate();
  AppendShortest(out_, *value);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) { return Number(value ? "true" : "false"); }

JsonWriter& JsonWriter::String(std::string_view text) {
  Separate();
  AppendJSONString(out_, text);
  return *this;
}

JsonWriter& JsonWriter::Null() { return Number("null"); }

JsonWriter& JsonWriter::Number(std::string_view text) {
  Separate();
  out_.Append(text);
  return *this;
}

}  // namespace latencylog
