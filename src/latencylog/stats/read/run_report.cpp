/*
 * Turns the JSON reports in a folder into RunPoints, going down from report to group to stage to
 * figure. ReadRunReports lists the names, skips the file standard output is open on and calls
 * ReadRunReport for each; ParseRunReport enters the same parsing with text already in memory. The
 * first error ends the whole read, and on its way up it gains the stage, the group and the file it
 * came from.
 */
#include "latencylog/stats/read/run_report.h"

#include <dirent.h>
#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

namespace latencylog {

namespace {

constexpr std::string_view kReading = "read history report";
// A report's size grows with its groups and windows, never with its messages.
constexpr off_t kMaxReportBytes = off_t{1} << 30;

// Holds an open descriptor so that each return after the open closes it; made only once open has
// succeeded.
struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

Error ReadWhole(const std::string& path, simdjson::padded_string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno);
  const FileCloser closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0) return Error::FromErrno(errno);
  if (!S_ISREG(status.st_mode)) return Error("not a regular file");
  // Checked before the allocation below, which takes its size from the file; exactly 1 GiB still
  // passes.
  if (status.st_size > kMaxReportBytes) return Error("larger than 1 GiB, which no report is");
  text = simdjson::padded_string(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  while (done < text.size()) {
    // A read may return less than asked, so the loop goes on from done. Bytes added to the file
    // after fstat are not read, and an end before the expected size is an error.
    const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error::FromErrno(errno);
    if (got == 0) return Error("it shrank while being read");
    done += static_cast<std::size_t>(got);
  }
  return Error();
}

Error NotAReport(std::string_view what) {
  return Error(std::string(what) + ": not a report of latency-stats -json from this release on");
}

// A whole number or null, as the report writes a duration or a count.
Error ReadNumber(simdjson::dom::element value, std::string_view key, std::optional<double>& out) {
  // Null leaves out untouched, which in a new FigurePoint means no value.
  if (value.is_null()) return Error();
  int64_t number = 0;
  if (value.get_int64().get(number)) return Error("\"" + std::string(key) + "\" is not a whole number or null");
  out = static_cast<double>(number);
  return Error();
}

Error ReadInterval(simdjson::dom::element value, std::string_view key, FigurePoint& point) {
  simdjson::dom::array ends;
  // simdjson's get returns an error code, true on failure, so the size is asked only of an array
  // that was read.
  if (value.get_array().get(ends) || ends.size() != 2) {
    return Error("\"" + std::string(key) + "\" is not a pair of whole numbers or nulls");
  }
  // Set before the ends are read, so that [null, null] counts as an interval unbounded on both
  // sides.
  point.hasInterval = true;
  if (Error error = ReadNumber(ends.at(0).value_unsafe(), key, point.lower)) return error;
  return ReadNumber(ends.at(1).value_unsafe(), key, point.upper);
}

Error ReadStage(simdjson::dom::object stage, double messages, std::array<FigurePoint, kHistoryFigures.size()>& out) {
  for (std::size_t f = 0; f < kHistoryFigures.size(); ++f) {
    // The report counts the messages without a stage under "missing"; the share is worked out from
    // that count below.
    const std::string key(f == kIncompleteFigure ? std::string_view("missing") : kHistoryFigures[f]);
    simdjson::dom::element value;
    if (stage.at_key(key).get(value)) continue;  // written with other percentiles
    if (Error error = ReadNumber(value, key, out[f].value)) return error;
    if (f == kIncompleteFigure && out[f].value) {
      // 5 missing of 200 messages give 0.025; a group of no messages gets no share instead of a
      // division by zero.
      out[f].value = messages > 0 ? *out[f].value / messages : std::optional<double>();
      continue;
    }
    if (!stage.at_key(key + "_interval").get(value)) {
      if (Error error = ReadInterval(value, key + "_interval", out[f])) return error;
    }
  }
  return Error();
}

Error ReadKey(simdjson::dom::object group, std::string_view key, std::optional<std::string>& out) {
  simdjson::dom::element value;
  if (group.at_key(key).get(value)) return Error();
  std::string_view text;
  if (value.get_string().get(text)) return Error("\"" + std::string(key) + "\" is not a string");
  // Copied because the view points into the parser's document, which ends with ReadReport.
  out = std::string(text);
  return Error();
}

Error ReadGroup(simdjson::dom::element element, GroupPoints& group) {
  simdjson::dom::object object, stages;
  int64_t messages = 0;
  if (element.get_object().get(object) || object["messages"].get_int64().get(messages) ||
      object["stages"].get_object().get(stages)) {
    return NotAReport("a group without \"messages\" and \"stages\"");
  }
  if (Error error = ReadKey(object, "message_type", group.messageType)) return error;
  if (Error error = ReadKey(object, "route", group.route)) return error;
  for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
    simdjson::dom::object stage;
    // A stage that is absent or no object keeps its figures without values.
    if (stages[kStageLatencies[s].name].get_object().get(stage)) continue;
    if (Error error = ReadStage(stage, static_cast<double>(messages), group.stages[s])) {
      return Error(std::string(kStageLatencies[s].name) + ": " + error.text());
    }
  }
  return Error();
}

Error ReadReport(const simdjson::padded_string& text, RunPoints& run) {
  simdjson::dom::parser parser;
  simdjson::dom::element document, start;
  simdjson::dom::array groups;
  if (const simdjson::error_code error = parser.parse(text).get(document)) {
    return Error(std::string("not JSON: ") + simdjson::error_message(error));
  }
  if (document.at_key("start").get(start)) return NotAReport("no \"start\"");
  if (document.at_key("groups").get_array().get(groups)) return NotAReport("no \"groups\"");
  if (!start.is_null()) {
    int64_t time = 0;
    if (start.get_int64().get(time)) return Error("\"start\" is not a whole number or null");
    run.start = time;
  }
  std::size_t index = 0;
  for (const simdjson::dom::element element : groups) {
    // Filled in place, so after an error run still holds the groups read up to the fault.
    run.groups.emplace_back();
    if (Error error = ReadGroup(element, run.groups.back())) {
      return Error("group " + std::to_string(index + 1) + ": " + error.text());
    }
    ++index;
  }
  if (run.groups.empty()) return NotAReport("no groups");
  return Error();
}

bool IsReportName(std::string_view name) { return name.ends_with(".json") && !name.starts_with("."); }

// The file standard output is open on, when it is one: this run's own report
// where standard output is redirected into the folder.
std::optional<std::pair<dev_t, ino_t>> StandardOutputFile() {
  struct stat out {};
  // A terminal, a pipe or a closed standard output gives nothing to skip.
  if (::fstat(STDOUT_FILENO, &out) != 0 || !S_ISREG(out.st_mode)) return std::nullopt;
  return std::pair{out.st_dev, out.st_ino};
}

bool IsFile(const std::string& path, const std::optional<std::pair<dev_t, ino_t>>& file) {
  struct stat info {};
  // Device and inode identify the file whatever path or link leads to it. Where stat fails the
  // answer is no, and the error is left to the later open.
  return file && ::stat(path.c_str(), &info) == 0 && std::pair{info.st_dev, info.st_ino} == *file;
}

Error ListReports(const std::string& dir, std::vector<std::string>& names) {
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(dir.c_str()), ::closedir);
  if (!folder) return Error::FromErrno(errno).In("open history", dir);
  // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
  // them apart.
  errno = 0;
  while (const dirent* entry = ::readdir(folder.get())) {
    if (IsReportName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  if (errno != 0) return Error::FromErrno(errno).In("read history", dir);
  std::sort(names.begin(), names.end());
  return Error();
}

}  // namespace

// The padded copy gives simdjson the readable bytes it needs past the text, and lasts until
// ReadReport returns.
Error ParseRunReport(std::string_view text, RunPoints& run) { return ReadReport(simdjson::padded_string(text), run); }

Error ReadRunReport(const std::string& path, std::string_view name, RunPoints& run) {
  simdjson::padded_string text;
  if (Error error = ReadWhole(path, text)) return error.In(kReading, name);
  if (Error error = ReadReport(text, run)) return error.In(kReading, name);
  run.file = std::string(name);
  return Error();
}

Error ReadRunReports(const std::string& dir, std::vector<RunPoints>& runs) {
  std::vector<std::string> names;
  if (Error error = ListReports(dir, names)) return error;
  const std::string folder = dir.ends_with('/') ? dir : dir + "/";
  const std::optional<std::pair<dev_t, ino_t>> standardOutput = StandardOutputFile();
  for (const std::string& name : names) {
    const std::string path = folder + name;
    // This run's own report may still be empty or half written, and refusing it would end the
    // reading of the whole history.
    if (IsFile(path, standardOutput)) continue;
    RunPoints run;
    // The full path serves as the name here so that errors show the folder; the bare file name
    // replaces it afterwards.
    if (Error error = ReadRunReport(path, path, run)) return error;
    run.file = name;
    runs.push_back(std::move(run));
  }
  // Names are in byte order already: a stable sort keeps it among equal starts.
  std::stable_sort(runs.begin(), runs.end(), [](const RunPoints& a, const RunPoints& b) { return a.start < b.start; });
  return Error();
}

}  // namespace latencylog
