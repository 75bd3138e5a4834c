#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Command-line options written "-name value", "-name=value", with one dash or
// two. Parsing stops at the first argument that is not an option, or after a
// lone "--"; what follows is handed back as leftover arguments, for the caller
// to take or refuse. "-h" and "-help" ask for the listing.
class OptionSet {
 public:
  static constexpr int kExitUsage = 2;

  enum class Outcome { kParsed, kHelpRequested, kFailed };

  // A string option whose last occurrence wins; its current value is the default.
  // With kRefused an empty value is a malformed command line, where it would
  // otherwise quietly mean the default.
  enum class Empty { kAllowed, kRefused };
  void AddString(std::string_view name, std::string* value, std::string_view help, Empty empty = Empty::kAllowed);
  // A list option: each occurrence appends its value, taken whole.
  void AddStringList(std::string_view name, std::vector<std::string>* values, std::string_view help);
  // A flag: given alone it is set; "-name=true" and "-name=false" say so outright.
  void AddFlag(std::string_view name, bool* value, std::string_view help);

  // Parses the arguments after the program path. On kFailed, `problem` holds one
  // line that names what was wrong. On kParsed, `leftover` holds the arguments
  // after the point where parsing stopped (a lone "--" itself is not one).
  Outcome Parse(const std::vector<std::string_view>& args, std::string* problem,
                std::vector<std::string_view>* leftover);

  // Whether `arg` is written as one of the options ("-by", "--by=route"):
  // for telling an option given too late from a file name.
  bool IsOption(std::string_view arg) const;

  // "Usage of <program>:" and each option, by name, with its help text.
  std::string Usage(std::string_view programPath) const;

  // What a command's main does first: parses the arguments after the program's
  // path. Help writes the usage to standard error, and a bad command line its
  // problem and the usage: both give the status to end with (0 and
  // kExitUsage). Otherwise nothing, with `leftover` set.
  std::optional<int> ParseCommandLine(int argc, char** argv, std::vector<std::string_view>* leftover);

  // A command line that parsed but that the command refuses: writes `problem`
  // and the usage to standard error and gives kExitUsage.
  int Refuse(std::string_view problem) const;

 private:
  struct Option {
    std::string name;
    std::string_view kind;  // "string" or "value", shown after the name; empty for a flag
    std::string help;
    std::string defaultText;  // the value when defined; lists have none
    std::string* value = nullptr;
    std::vector<std::string>* values = nullptr;
    bool* flag = nullptr;
    Empty empty = Empty::kAllowed;
  };

  Option* Find(std::string_view name);

  std::vector<Option> options_;
  std::string programPath_;
};

}  // namespace cli
