/*
 * Turns saved JSON reports into RunPoints, the figures of each run that a history follows.
 * ReadRunReports lists a folder's reports, leaves out the one standard output is open on, and has
 * ReadRunReport load and parse each of the others; ParseRunReport parses text already in memory.
 * The parse goes forward through the document once, from ReadReport down through groups and
 * stages, passing over members it does not know. Members may come in any order, so checks for
 * required ones, and figures that need two of them, wait until their object has been walked. The
 * first fault ends the reading, and callers add where it happened.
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
#include <string>
#include <utility>

#include "latencylog/text/number_format.h"

namespace latencylog {

namespace {

constexpr std::string_view kReading = "read history report";
// A report's size grows with its groups and windows, never with its messages.
constexpr off_t kMaxReportBytes = off_t{1} << 30;

// Closes the descriptor on every way out of ReadWhole. It must hold an open descriptor and not be
// copied, or the same number would be closed twice.
struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

Error ReadWhole(const std::string& path, simdjson::padded_string& text) {
  // Not blocking: a FIFO would wait for a writer in open() before its type could be refused.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Error::FromErrno(errno);
  const FileCloser closer{fd};
  struct stat status {};
  // Asks the open descriptor, not the path, so the type and size checked belong to the very file
  // that is read, even if the path is replaced meanwhile.
  if (::fstat(fd, &status) != 0) return Error::FromErrno(errno);
  if (!S_ISREG(status.st_mode)) return Error("not a regular file");
  if (status.st_size > kMaxReportBytes) return Error("larger than 1 GiB, which no report is");
  // simdjson may read a little past the end of its input, which the padding allows for. The size
  // is fixed here: bytes appended to the file later are not read, and an empty file is left for
  // the parser to refuse.
  text = simdjson::padded_string(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error::FromErrno(errno);
    if (got == 0) return Error("it shrank while being read");
    done += static_cast<std::size_t>(got);
  }
  return Error();
}

// For text that parses but lacks the shape of a report; NotJSON is for what simdjson itself
// refuses.
Error NotAReport(std::string_view what) {
  return Error(std::string(what) + ": not a report of latency-stats -json from this release on");
}

// The reader goes through a report once, on demand, keeping only the figures a
// history follows: its memory is the text and what it keeps, not a tree of
// every member (a report of many groups or windows is mostly what it skips).
namespace ondemand = simdjson::ondemand;

Error NotJSON(simdjson::error_code error) { return Error(std::string("not JSON: ") + simdjson::error_message(error)); }

// Each member of `object` to `visit(key, value)`, until one fails.
template <class Visit>
Error ForEachMember(ondemand::object object, Visit visit) {
  for (auto member : object) {
    std::string_view key;
    ondemand::value value;
    // The key has to be taken before the value, as the on-demand cursor only moves forward. For
    // the same reason `visit` must read the value before it returns; what it leaves unread is
    // skipped by the next step of the loop.
    if (const simdjson::error_code error = member.unescaped_key().get(key)) return NotJSON(error);
    if (const simdjson::error_code error = member.value().get(value)) return NotJSON(error);
    if (Error error = visit(key, value)) return error;
  }
  return Error();
}

// A whole number or null, as the report writes a time, a duration or a count.
Error ReadWhole(ondemand::value value, std::string_view key, std::optional<int64_t>& out) {
  ondemand::json_type type;
  if (const simdjson::error_code error = value.type().get(type)) return NotJSON(error);
  // Null succeeds and leaves `out` as it was, so a figure the report has no number for stays empty
  // rather than becoming 0.
  if (type == ondemand::json_type::null) return Error();
  int64_t number = 0;
  // Takes 12, but refuses 1.5, "12" and a number beyond int64_t.
  if (type != ondemand::json_type::number || value.get_int64().get(number)) {
    return Error("\"" + std::string(key) + "\" is not a whole number or null");
  }
  out = number;
  return Error();
}

Error ReadNumber(ondemand::value value, std::string_view key, std::optional<double>& out) {
  std::optional<int64_t> whole;
  if (Error error = ReadWhole(value, key, whole)) return error;
  if (whole) out = static_cast<double>(*whole);
  return Error();
}

Error ReadInterval(ondemand::value value, std::string_view key, FigurePoint& point) {
  // Both ends must be there, though either may be null: [100, null] gives a lower end only, while
  // [100], [1, 2, 3] and a bare null are refused.
  const Error notAPair("\"" + std::string(key) + "\" is not a pair of whole numbers or nulls");
  ondemand::array ends;
  if (value.get_array().get(ends)) return notAPair;
  std::size_t count = 0;
  for (auto end : ends) {
    ondemand::value element;
    if (const simdjson::error_code error = end.get(element)) return NotJSON(error);
    // The first element goes to lower and the second to upper; a third is refused before it is
    // read.
    if (++count > 2) return notAPair;
    if (Error error = ReadNumber(element, key, count == 1 ? point.lower : point.upper)) return error;
  }
  if (count != 2) return notAPair;
  point.hasInterval = true;
  return Error();
}

// The figure of kHistoryFigures a stage's member gives, and whether it is its interval.
std::optional<std::pair<std::size_t, bool>> FigureOfKey(std::string_view key) {
  const bool interval = key.ends_with("_interval");
  if (interval) key.remove_suffix(std::string_view("_interval").size());
  for (std::size_t f = 0; f < kHistoryFigures.size(); ++f) {
    // The incomplete figure is looked up as "missing", not by its name in the table, and has no
    // interval, so "missing_interval" does not match it. Any other figure matches its own name,
    // with or without the suffix.
    if (f == kIncompleteFigure ? key == "missing" && !interval : key == kHistoryFigures[f]) {
      return std::pair{f, interval};
    }
  }
  return std::nullopt;
}

// Of "incomplete", the count of messages without the stage, made a share once the group's messages are known.
Error ReadStage(ondemand::object stage, std::array<FigurePoint, kHistoryFigures.size()>& out) {
  return ForEachMember(stage, [&](std::string_view key, ondemand::value value) {
    const auto figure = FigureOfKey(key);
    // A member no figure matches is passed over without a fault, whatever its type.
    if (!figure) return Error();
    const auto [f, interval] = *figure;
    return interval ? ReadInterval(value, key, out[f]) : ReadNumber(value, key, out[f].value);
  });
}

Error ReadKey(ondemand::value value, std::string_view key, std::optional<std::string>& out) {
  std::string_view text;
  if (value.get_string().get(text)) return Error("\"" + std::string(key) + "\" is not a string");
  // Copied, because the view points into memory of the parser, which is gone once ReadReport
  // returns.
  out = std::string(text);
  return Error();
}

Error ReadStages(ondemand::object stages, GroupPoints& group) {
  return ForEachMember(stages, [&](std::string_view key, ondemand::value value) {
    const auto s = std::find_if(kStageLatencies.begin(), kStageLatencies.end(),
                                [&](const StageLatency& stage) { return stage.name == key; });
    ondemand::object stage;
    // A stage not in kStageLatencies, or one whose value is not an object, is passed over, and its
    // points stay empty. Otherwise the position in kStageLatencies is also the index into
    // group.stages.
    if (s == kStageLatencies.end() || value.get_object().get(stage)) return Error();
    std::array<FigurePoint, kHistoryFigures.size()>& points =
        group.stages[static_cast<std::size_t>(s - kStageLatencies.begin())];
    if (Error error = ReadStage(stage, points)) return Error(std::string(key) + ": " + error.text());
    return Error();
  });
}

Error ReadGroup(ondemand::value element, GroupPoints& group) {
  const Error notAGroup = NotAReport("a group without \"messages\" and \"stages\"");
  ondemand::object object;
  if (element.get_object().get(object)) return notAGroup;
  // Optional, so that a group of 0 messages can be told from one without the member.
  std::optional<int64_t> messages;
  bool hasStages = false;
  const Error read = ForEachMember(object, [&](std::string_view key, ondemand::value value) {
    if (key == "message_type" || key == "route") {
      return ReadKey(value, key, key == "route" ? group.route : group.messageType);
    }
    if (key == "messages") {
      int64_t count = 0;
      // Unlike a figure, the count may not be null, since the incomplete shares are worked out
      // from it.
      if (value.get_int64().get(count)) return notAGroup;
      messages = count;
    } else if (key == "stages") {
      ondemand::object stages;
      if (value.get_object().get(stages)) return notAGroup;
      if (Error error = ReadStages(stages, group)) return error;
      hasStages = true;
    }
    return Error();
  });
  // Comes before the check for required members, so that a fault that cut the walk short is
  // reported rather than the members it kept from being seen.
  if (read) return read;
  if (!messages || !hasStages) return notAGroup;
  // Until here the value is still the raw count from "missing", which may have been read before
  // "messages". With 5 missing of 200 messages, it becomes IncompleteShare(5, 200); a stage
  // without a count stays empty.
  for (auto& stage : group.stages) {
    std::optional<double>& incomplete = stage[kIncompleteFigure].value;
    if (incomplete) incomplete = IncompleteShare(*incomplete, static_cast<double>(*messages));
  }
  return Error();
}

Error ReadLabels(ondemand::value value, RunLabels& labels) {
  const Error notLabels("\"labels\" is not an object of strings");
  ondemand::object object;
  if (value.get_object().get(object)) return notLabels;
  for (auto member : object) {
    std::string_view key, text;
    if (const simdjson::error_code error = member.unescaped_key().get(key)) return NotJSON(error);
    // A value that is not a string, null included, refuses the labels as a whole.
    if (member.value().get_string().get(text)) return notLabels;
    labels.push_back({std::string(key), std::string(text)});
  }
  return Error();
}

Error ReadGroups(ondemand::array groups, RunPoints& run) {
  for (auto element : groups) {
    ondemand::value value;
    if (const simdjson::error_code error = element.get(value)) return NotJSON(error);
    // Checked before adding, so exactly kMaxReportGroups groups pass and the next one is refused.
    if (run.groups.size() == kMaxReportGroups) {
      return Error("more than " + DecimalText(kMaxReportGroups) + " groups, which a history does not follow");
    }
    run.groups.emplace_back();
    if (Error error = ReadGroup(value, run.groups.back())) {
      // The group is already in the list, so its size is the group's number counted from 1.
      return Error("group " + DecimalText(run.groups.size()) + ": " + error.text());
    }
  }
  return Error();
}

// Fills `run` as it goes, so after a fault `run` may hold part of a report and should be dropped.
Error ReadReport(const simdjson::padded_string& text, RunPoints& run) {
  ondemand::parser parser;
  ondemand::document document;
  ondemand::object root;
  if (const simdjson::error_code error = parser.iterate(text).get(document)) return NotJSON(error);
  if (const simdjson::error_code error = document.get_object().get(root)) return NotJSON(error);
  bool hasStart = false, hasGroups = false;
  const Error read = ForEachMember(root, [&](std::string_view key, ondemand::value value) {
    if (key == "start") {
      // Set even when the value is null: a report with an unknown start is taken, with run.start
      // empty, and only one without the member is refused.
      hasStart = true;
      return ReadWhole(value, key, run.start);
    }
    if (key == "labels") return ReadLabels(value, run.labels);
    if (key == "groups") {
      ondemand::array groups;
      if (value.get_array().get(groups)) return NotAReport("no \"groups\"");
      hasGroups = true;
      return ReadGroups(groups, run);
    }
    return Error();
  });
  if (read) return read;
  // Past the root object the document has no location left, unless something trails it.
  if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) return NotJSON(simdjson::TRAILING_CONTENT);
  if (!hasStart) return NotAReport("no \"start\"");
  if (!hasGroups) return NotAReport("no \"groups\"");
  if (run.groups.empty()) return NotAReport("no groups");
  return Error();
}

// The file standard output is open on, when it is one: this run's own report
// where standard output is redirected into the folder.
std::optional<std::pair<dev_t, ino_t>> StandardOutputFile() {
  // A terminal or a pipe gives nothing, and then no report is left out.
  struct stat out {};
  if (::fstat(STDOUT_FILENO, &out) != 0 || !S_ISREG(out.st_mode)) return std::nullopt;
  return std::pair{out.st_dev, out.st_ino};
}

// Compares device and inode, so the file is recognized under any path or hard link. A path that
// cannot be looked up counts as another file, and reading it then reports the fault.
bool IsFile(const std::string& path, const std::optional<std::pair<dev_t, ino_t>>& file) {
  struct stat info {};
  return file && ::stat(path.c_str(), &info) == 0 && std::pair{info.st_dev, info.st_ino} == *file;
}

Error ListReports(const std::string& dir, std::vector<std::string>& names) {
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(dir.c_str()), ::closedir);
  if (!folder) return Error::FromErrno(errno).In("open history", dir);
  // readdir returns null both at the end and on a fault, and only errno tells them apart, so it is
  // cleared first.
  errno = 0;
  while (const dirent* entry = ::readdir(folder.get())) {
    if (IsReportName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  if (errno != 0) return Error::FromErrno(errno).In("read history", dir);
  std::sort(names.begin(), names.end());
  return Error();
}

}  // namespace

// Takes "run.json", but not "run.json.gz" or ".run.json". Only the name is judged: a directory
// called "old.json" is listed too, and ReadWhole then refuses it.
bool IsReportName(std::string_view name) { return name.ends_with(".json") && !name.starts_with("."); }

// Copies the text to give it the padding simdjson needs, and leaves run.file unset.
Error ParseRunReport(std::string_view text, RunPoints& run) { return ReadReport(simdjson::padded_string(text), run); }

Error ReadRunReport(const std::string& path, std::string_view name, RunPoints& run) {
  simdjson::padded_string text;
  if (Error error = ReadWhole(path, text)) return error.In(kReading, name);
  if (Error error = ReadReport(text, run)) return error.In(kReading, name);
  run.file = std::string(name);
  return Error();
}

// One report that cannot be read ends it all, with the runs read before left in `runs` unsorted.
// On success the whole of `runs` is sorted by start, those without a start first.
Error ReadRunReports(const std::string& dir, std::vector<RunPoints>& runs) {
  std::vector<std::string> names;
  if (Error error = ListReports(dir, names)) return error;
  const std::string folder = dir.ends_with('/') ? dir : dir + "/";
  const std::optional<std::pair<dev_t, ino_t>> standardOutput = StandardOutputFile();
  for (const std::string& name : names) {
    const std::string path = folder + name;
    // A shell creates the file before this program runs, so it is still empty or half written, and
    // parsing it would fail the whole history.
    if (IsFile(path, standardOutput)) continue;
    RunPoints run;
    if (Error error = ReadRunReport(path, path, run)) return error;
    // The path was passed as the name so that faults show the folder; the run itself keeps the
    // bare file name.
    run.file = name;
    runs.push_back(std::move(run));
  }
  // Names are in byte order already: a stable sort keeps it among equal starts.
  std::stable_sort(runs.begin(), runs.end(), [](const RunPoints& a, const RunPoints& b) { return a.start < b.start; });
  return Error();
}

}  // namespace latencylog
