// A whole raw log loaded, summarised and both outputs written: no crash, no
// leak, every summary line is JSON and the page is valid UTF-8. The same log
// gzip'd must load to the same summaries, or fail as the plain one does.

#include <simdjson.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "compress.h"
#include "latencylog/chart/chart_page.h"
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
