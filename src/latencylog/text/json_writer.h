#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "latencylog/text/text_buffer.h"

namespace latencylog {

// A JSON document written as it goes: objects and arrays opened and closed,
// ", " put between their members and elements, and a line break with an
// indent before one where the layout asks for it. Each value is a member's,
// after its Key, or else the next element of the array open.
class JsonWriter {
 public:
  explicit JsonWriter(TextBuffer& out) : out_(out) {}

  JsonWriter& Object();
  JsonWriter& Array();
  JsonWriter& End();  // of the object or array open last

  // The next member or element begins a line of its own, `indent` spaces in.
  JsonWriter& Line(int indent);
  JsonWriter& Key(std::string_view key);

  JsonWriter& Int(int64_t value);
  JsonWriter& Uint(uint64_t value);
  JsonWriter& Int(const std::optional<int64_t>& value);  // null where none
  // The shortest decimal that reads back as the same double; null where none or not finite.
  JsonWriter& Real(const std::optional<double>& value);
  JsonWriter& Bool(bool value);
  JsonWriter& String(std::string_view text);
  JsonWriter& Null();
  // A number already written out as the JSON it is ("99.9", or one beyond int64).
  JsonWriter& Number(std::string_view text);

  // [lower, upper], each as Int or Real writes it.
  template <typename T>
  JsonWriter& Pair(const std::optional<T>& lower, const std::optional<T>& upper) {
    Array();
    Value(lower);
    Value(upper);
    return End();
  }

 private:
  void Value(const std::optional<int64_t>& value) { Int(value); }
  void Value(const std::optional<double>& value) { Real(value); }
  void Separate();  // before a member's key or an element

  struct Open {
    char closer;  // '}' or ']'
    bool empty;   // nothing in it yet
  };
  TextBuffer& out_;
  std::vector<Open> open_;
  bool afterKey_ = false;
  int line_ = -1;  // the indent of the line the next member or element begins; -1: none
};

}  // namespace latencylog
