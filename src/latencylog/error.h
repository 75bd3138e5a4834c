#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace latencylog {

// The outcome of an operation that can fail, the one shape every failure
// travels in: nothing on success; otherwise the cause, and where known what
// was being done to which file ("open raw log", the path) and where in it (the
// 1-based line and column). Empty on success, so passing one costs a pointer.
class [[nodiscard]] Error {
 public:
  Error() = default;
  Error(Error&&) noexcept = default;
  Error& operator=(Error&&) noexcept = default;
  Error(const Error& other) : fault_(other.fault_ ? std::make_unique<Fault>(*other.fault_) : nullptr) {}
  Error& operator=(const Error& other) { return *this = Error(other); }
  // A failure told by its cause alone, such as "mkdir out: Permission denied".
  explicit Error(std::string cause);
  // The cause "<the system's description of errnum>", after `context: ` when given.
  static Error FromErrno(int errnum, std::string_view context = {});

  explicit operator bool() const { return fault_ != nullptr; }

  // This failure placed: what was being done to `file`, and where in it when
  // the line is known (0: not known). A column already set is kept.
  Error In(std::string_view action, std::string_view file, std::size_t line = 0) const;
  // This failure at a 1-based byte column of a text, before the text is placed.
  Error AtColumn(std::size_t column) const;

  // The whole text: "latencylog: decode event from a.jsonl: line 3, column 9:
  // expected ':'"; the library's prefix only where a file is named.
  std::string message() const;
  // The same without the library's prefix, for a command whose lines carry its own name.
  std::string text() const;

 private:
  struct Fault {
    std::string cause;
    std::string action;  // with `file`, empty where the failure names no file
    std::string file;
    std::size_t line = 0;
    std::size_t column = 0;
  };
  explicit Error(std::unique_ptr<Fault> fault) : fault_(std::move(fault)) {}
  std::string Format(std::string_view prefix) const;

  std::unique_ptr<Fault> fault_;
};

// What every message of the analysis that names a file begins with.
inline constexpr std::string_view kErrorPrefix = "latencylog: ";

}  // namespace latencylog
