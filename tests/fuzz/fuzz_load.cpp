// A whole raw log loaded, summarised and both outputs written: no crash, no
// leak, every summary line is JSON and the page is valid UTF-8. The same log
// gzip'd must load to the same summaries, or fail as the plain one does, and
// written in pieces while it is followed must give the same lines, or the
// same fault.

#include <simdjson.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "compress.h"
#include "latencylog/chart/chart_page.h"
#include "latencylog/read/followed_log.h"
#include "latencylog/read/raw_log_reader.h"
#include "latencylog/summary/fold.h"
#include "latencylog/summary/summary_writer.h"
#include "owned_event.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

std::string& WorkDirPath() {
  static std::string path;
  return path;
}

// The work folder goes with the process, however it ends but by a signal.
void RemoveWorkDir() {
  if (WorkDirPath().empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(WorkDirPath(), ignored);
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  RemoveWorkDir();
  std::abort();
}

const std::string& WorkDir() {
  static const std::string& dir = []() -> const std::string& {
    char pattern[] = "/tmp/fuzz-load-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) Fail("mkdtemp failed");
    WorkDirPath() = pattern;
    std::atexit(RemoveWorkDir);
    return WorkDirPath();
  }();
  return dir;
}

// The lines of the file at `path`, read whole, and the fault that ended them ("" if none).
std::pair<std::vector<std::string>, std::string> LinesOfWholeFile(const std::string& path) {
  latencylog::LineReader reader(latencylog::RawLogReader::kMaxLineBytes, nullptr);
  std::vector<std::string> lines;
  latencylog::Error error = reader.Open(path, "raw log");
  for (std::string_view line; !error;) {
    error = reader.Next(&line);
    if (error || line.empty()) break;
    lines.emplace_back(line);
  }
  return {lines, error ? error.message() : ""};
}

// The same bytes appended to the file at `path` in pieces whose sizes the bytes
// choose, each piece's whole lines taken while it is followed, the rest at its end.
std::pair<std::vector<std::string>, std::string> LinesFollowed(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).close();
  latencylog::FollowedLog log(path, latencylog::RawLogReader::kMaxLineBytes, [](std::string) {});
  std::vector<std::string> lines;
  const auto take = [&]() -> std::string {
    for (std::string_view line;;) {
      if (latencylog::Error error = log.NextLine(&line)) return error.message();
      if (line.empty()) return "";
      lines.emplace_back(line);
    }
  };
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t piece = std::min<std::size_t>(bytes.size() - at, 1 + static_cast<unsigned char>(bytes[at]) % 61);
    std::ofstream(path, std::ios::binary | std::ios::app).write(bytes.data() + at, static_cast<std::streamsize>(piece));
    at += piece;
    if (std::string fault = take(); !fault.empty()) return {lines, fault};
  }
  log.Finish();
  return {lines, take()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string input = WorkDir() + "/raw.jsonl";
  std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string gzipped = WorkDir() + "/raw.jsonl.gz";
  std::ofstream(gzipped, std::ios::binary) << Gzip(bytes);

  latencylog::FoldedMessages messages, fromGzip;
  const bool failed = static_cast<bool>(latencylog::SummarizeEvents({input}, nullptr, &messages));
  const bool gzipFailed = static_cast<bool>(latencylog::SummarizeEvents({gzipped}, nullptr, &fromGzip));
  const std::vector<latencylog::Summary> summaries = SummariesOf(messages);
  // Bytes that are compressed already are taken apart once in the plain file only.
  const bool looksCompressed = bytes.starts_with("\x1f\x8b") || bytes.starts_with("\x28\xb5\x2f\xfd");
  if (!looksCompressed && (failed != gzipFailed || summaries != SummariesOf(fromGzip)))
    Fail("the gzip'd log loads differently");
  // A compressed file followed is read to its end, and a partial one ends early.
  if (!looksCompressed) {
    const auto whole = LinesOfWholeFile(input);
    if (LinesFollowed(input, bytes) != whole) Fail("the log followed in pieces reads differently");
  }
  if (failed) return 0;
  const std::string summaryPath = WorkDir() + "/out/summary.jsonl";
  const std::string chartPath = WorkDir() + "/out/summary.html";
  if (latencylog::WriteSummariesJSONL(summaryPath, messages, {})) Fail("writing the summary failed");
  if (latencylog::WriteSummariesHTMLChart(chartPath, messages, {})) Fail("writing the chart failed");

  const std::string summaryFile = ReadAll(summaryPath);
  std::size_t lines = 0;
  simdjson::dom::parser parser;
  for (std::size_t start = 0; start < summaryFile.size(); ++lines) {
    const std::size_t end = summaryFile.find('\n', start);
    if (end == std::string::npos) Fail("summary file does not end in a line feed");
    if (parser.parse(simdjson::padded_string(summaryFile.substr(start, end - start))).error()) {
      Fail("a summary line is not JSON");
    }
    start = end + 1;
  }
  if (lines != summaries.size()) Fail("one line per summary expected");
  const std::string page = ReadAll(chartPath);
  if (!simdjson::validate_utf8(page.data(), page.size())) Fail("the chart page is not valid UTF-8");
  return 0;
}
