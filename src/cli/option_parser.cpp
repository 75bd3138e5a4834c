/*
 * Turns command-line arguments into writes through pointers that the caller registered beforehand.
 * Each registration adds an entry to one table, which parsing searches by name and the usage text
 * lists in sorted order. ParseCommandLine wraps Parse for a command's main: it remembers the
 * program path, then maps the outcome to an exit status or to nothing when the command may go on.
 * Targets must therefore be registered before parsing and stay alive through it.
 */
#include "cli/option_parser.h"

#include <algorithm>
#include <cstdio>

#include "cli/error_line.h"
#include "latencylog/text/terminal_text.h"

namespace cli {

// The target's text is copied here as the default, so the usage still shows it after parsing has
// overwritten the target.
void OptionSet::AddString(std::string_view name, std::string* value, std::string_view help, Empty empty) {
  options_.push_back({std::string(name), "string", std::string(help), *value, value, nullptr, nullptr, empty});
}

void OptionSet::AddStringList(std::string_view name, std::vector<std::string>* values, std::string_view help) {
  options_.push_back({std::string(name), "value", std::string(help), "", nullptr, values});
}

void OptionSet::AddFlag(std::string_view name, bool* value, std::string_view help) {
  options_.push_back({std::string(name), "", std::string(help), "", nullptr, nullptr, value});
}

// The pointer refers into the vector, so registering another option may invalidate it.
OptionSet::Option* OptionSet::Find(std::string_view name) {
  for (Option& option : options_) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

bool OptionSet::IsOption(std::string_view arg) const {
  if (arg.size() < 2 || arg[0] != '-') return false;
  std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
  name = name.substr(0, name.find('='));
  if (name == "h" || name == "help") return true;
  return std::any_of(options_.begin(), options_.end(), [&](const Option& option) { return option.name == name; });
}

// Values are stored as they are met, so a failure leaves the earlier options of the same command
// line applied.
OptionSet::Outcome OptionSet::Parse(const std::vector<std::string_view>& args, std::string* problem,
                                    std::vector<std::string_view>* leftover) {
  leftover->clear();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // A single "-" counts as an ordinary argument and stays in the leftovers, while "--" is
    // dropped. With "-input a b c", b and c are left over.
    if (arg.size() < 2 || arg[0] != '-' || arg == "--") {
      leftover->assign(args.begin() + static_cast<std::ptrdiff_t>(i + (arg == "--" ? 1 : 0)), args.end());
      return Outcome::kParsed;
    }
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      *problem = "malformed option: " + std::string(arg);
      return Outcome::kFailed;
    }
    std::string_view value;
    // Only the first equals sign splits, so "-output=a=b" stores "a=b".
    const std::size_t equals = name.find('=');
    const bool hasValue = equals != std::string_view::npos;
    if (hasValue) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    Option* option = Find(name);
    if (option == nullptr) {
      // Help is tried only after the lookup fails, so a registered option named "h" or "help"
      // takes precedence.
      if (name == "h" || name == "help") return Outcome::kHelpRequested;
      *problem = "undefined option: -" + std::string(name);
      return Outcome::kFailed;
    }
    // A flag never consumes the next argument: in "-name false", the word "false" ends parsing and
    // becomes a leftover.
    if (option->flag) {
      if (hasValue && value != "true" && value != "false") {
        *problem = "invalid boolean value " + std::string(value) + " for -" + std::string(name);
        return Outcome::kFailed;
      }
      *option->flag = !hasValue || value == "true";
      continue;
    }
    if (!hasValue) {
      if (i + 1 == args.size()) {
        *problem = "option needs a value: -" + std::string(name);
        return Outcome::kFailed;
      }
      // The next argument is taken even when it starts with a dash, so "-output -input" stores
      // "-input" as the output.
      value = args[++i];
    }
    if (value.empty() && option->empty == Empty::kRefused) {
      *problem = "option needs a value that is not empty: -" + std::string(name);
      return Outcome::kFailed;
    }
    if (option->values) {
      option->values->emplace_back(value);
    } else {
      option->value->assign(value);
    }
  }
  return Outcome::kParsed;
}

std::string OptionSet::Usage(std::string_view programPath) const {
  std::vector<const Option*> byName;
  for (const Option& option : options_) byName.push_back(&option);
  std::sort(byName.begin(), byName.end(), [](const Option* a, const Option* b) { return a->name < b->name; });

  std::string usage = "Usage of " + latencylog::TerminalSafe(programPath) + ":\n";
  for (const Option* option : byName) {
    usage += "  -" + option->name + (option->kind.empty() ? "" : " ") + std::string(option->kind) + "\n    \t" +
             option->help;
    if (!option->defaultText.empty()) usage += " (default \"" + option->defaultText + "\")";
    usage += "\n";
  }
  return usage;
}

std::optional<int> OptionSet::ParseCommandLine(int argc, char** argv, std::vector<std::string_view>* leftover) {
  // Stored before parsing because Refuse prints the usage with it, here or when the caller calls
  // it later.
  programPath_ = argc > 0 ? argv[0] : "";
  std::string problem;
  // The min keeps the range valid when argc is 0 and there is no program path to skip.
  switch (Parse(std::vector<std::string_view>(argv + std::min(argc, 1), argv + argc), &problem, leftover)) {
    case Outcome::kHelpRequested: std::fputs(Usage(programPath_).c_str(), stderr); return 0;
    case Outcome::kFailed: return Refuse(problem);
    case Outcome::kParsed: break;
  }
  return std::nullopt;
}

int OptionSet::Refuse(std::string_view problem) const {
  PrintErrorLine(problem);
  std::fputs(Usage(programPath_).c_str(), stderr);
  return kExitUsage;
}

}  // namespace cli
