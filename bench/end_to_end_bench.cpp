// Side-by-side end-to-end benchmark on a generated workload:
//
//   end-to-end-bench -tool PATH -generator PATH -work-dir DIR [-messages 400000] [-files 4]
//                    [-uncompressed-only] [-follow-seconds 60]
//
// Prints, best of several runs, the time to find every line (memchr over a
// reused buffer), the time for simdjson to parse every line, the tool's wall,
// user and system time and peak RSS for both outputs, its peak RSS with every
// input given twice, and the ratios; what a ratio compares is timed in turns,
// round by round, and tool / floor is also given as each round's own.
// Then, unless -uncompressed-only, the same workload gzip'd and zstd'd: what
// decompressing costs the tool, beside `gzip -dc` and `zstd -dc` of the same
// files to /dev/null. At millions of messages that part takes longer than the rest.

#include <fcntl.h>
#include <simdjson.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cli/option_parser.h"
#include "latencylog/io/file_path.h"
#include "latencylog/summary/summary.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunkBytes = std::size_t{1} << 24;
constexpr int kRounds = 5;
constexpr int kPairs = 16;  // runs against a parse each: this shared machine drifts more than a change moves

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Calls `onChunk` with consecutive pieces of the file that end at a line feed.
// The buffer is reused, with simdjson's padding after each piece.
void ForEachChunk(const std::string& path, const std::function<void(const char*, std::size_t)>& onChunk) {
  static std::vector<char> buffer(kChunkBytes + 65536 + simdjson::SIMDJSON_PADDING);
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::size_t carried = 0;
  while (true) {
    const ssize_t n = ::read(fd, buffer.data() + carried, kChunkBytes);
    if (n <= 0) break;
    const std::size_t filled = carried + static_cast<std::size_t>(n);
    const char* lastNewline = static_cast<const char*>(memrchr(buffer.data(), '\n', filled));
    const std::size_t complete = lastNewline ? static_cast<std::size_t>(lastNewline - buffer.data()) + 1 : 0;
    onChunk(buffer.data(), complete);
    carried = filled - complete;
    std::memmove(buffer.data(), buffer.data() + complete, carried);
  }
  if (carried > 0) onChunk(buffer.data(), carried);
  ::close(fd);
}

std::size_t CountLines(const std::vector<std::string>& paths) {
  std::size_t lines = 0;
  for (const std::string& path : paths) {
    ForEachChunk(path, [&](const char* data, std::size_t size) {
      const char* end = data + size;
      for (const char* p = data;
           (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))); ++p)
        ++lines;
    });
  }
  return lines;
}

std::size_t ParseEveryLine(const std::vector<std::string>& paths) {
  simdjson::dom::parser parser;
  std::size_t documents = 0;
  for (const std::string& path : paths) {
    ForEachChunk(path, [&](const char* data, std::size_t size) {
      simdjson::dom::document_stream stream;
      if (parser.parse_many(data, size, simdjson::dom::DEFAULT_BATCH_SIZE).get(stream)) std::exit(1);
      for (auto document : stream) {
        if (document.error()) std::exit(1);
        ++documents;
      }
    });
  }
  return documents;
}

struct ToolResult {
  double seconds;
  long peakRssKiB;
  double userSeconds = 0, systemSeconds = 0;  // of the run `seconds` was timed in
};

double TimeOf(const std::function<void()>& run) {
  const auto start = Clock::now();
  run();
  return Seconds(Clock::now() - start);
}

double BestOf3(const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) best = std::min(best, TimeOf(run));
  return best;
}

// The faster run's times and the higher peak memory of two runs.
ToolResult BestAndPeak(const ToolResult& a, const ToolResult& b) {
  ToolResult best = a.seconds <= b.seconds ? a : b;
  best.peakRssKiB = std::max(a.peakRssKiB, b.peakRssKiB);
  return best;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t half = values.size() / 2;
  return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

double Seconds(const struct timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Writes `bytes` bytes to `path` in 1 MiB writes: what writing the tool's
// outputs costs at the least.
void WriteBytes(const std::string& path, std::size_t bytes) {
  static const std::vector<char> chunk(std::size_t{1} << 20, 'x');
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (std::size_t left = bytes; left > 0;) {
    const ssize_t n = ::write(fd, chunk.data(), std::min(left, chunk.size()));
    if (n <= 0) std::exit(1);
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::size_t FileBytes(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
}

// One run of `args` (the program first), its standard output and error discarded.
ToolResult RunCommand(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 1);
    ::dup2(devNull, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  const double seconds = Seconds(Clock::now() - start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", args[0].c_str());
    std::exit(1);
  }
  return {seconds, usage.ru_maxrss, Seconds(usage.ru_utime), Seconds(usage.ru_stime)};
}

// `program` with each input after `-input`, then `extra`.
std::vector<std::string> WithInputs(const std::string& program, const std::vector<std::string>& inputs,
                                    const std::vector<std::string>& extra) {
  std::vector<std::string> args = {program};
  for (const std::string& input : inputs) {
    args.push_back("-input");
    args.push_back(input);
  }
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// The outputs are removed first, so the tool writes new files as the floor's
// write does; OverwriteCost shows what replacing the files of the run before costs.
void RemoveOutputs(const std::string& output) {
  ::unlink(output.c_str());
  ::unlink(latencylog::replaceFileExt(output, ".html").c_str());
}

ToolResult RunTool(const std::string& tool, const std::vector<std::string>& inputs, const std::string& output) {
  RemoveOutputs(output);
  return RunCommand(WithInputs(tool, inputs, {"-output", output}));
}

// A run into the outputs the run before left, against one into new files, in
// turns; the best of each.
struct Overwrite {
  double fresh = 1e300, over = 1e300;
};
Overwrite OverwriteCost(const std::string& tool, const std::vector<std::string>& inputs, const std::string& output) {
  Overwrite cost;
  for (int i = 0; i < 3; ++i) {
    cost.fresh = std::min(cost.fresh, RunTool(tool, inputs, output).seconds);
    cost.over = std::min(cost.over, RunCommand(WithInputs(tool, inputs, {"-output", output})).seconds);
  }
  std::printf("  replacing the outputs of the run before  %.3f s, new files %.3f s\n", cost.over, cost.fresh);
  return cost;
}

// Best time and highest peak memory of three runs.
ToolResult BestOf3Runs(const std::vector<std::string>& args) {
  ToolResult best{1e300, 0};
  for (int i = 0; i < 3; ++i) best = BestAndPeak(best, RunCommand(args));
  return best;
}

// latency-stats on the summary file the tool wrote, against a simdjson parse of
// its every line, and latency-stats -input against latency-summary's own run.
// DuckDB computing the same per-stage figures on every core, checked to equal
// latency-stats' before it is timed, against latency-stats' default run, in pairs.
void CompareDuckDB(const std::string& stats, const std::string& script, const std::string& summaryFile) {
  const std::string report = summaryFile + ".stats.json";
  const std::string check = stats + " -json " + summaryFile + " > " + report + " && node " + script + " " +
                            summaryFile + " " + report + " > /dev/null";
  if (std::system(check.c_str()) != 0) {
    std::printf("  DuckDB's figures differ from latency-stats': not timed\n");
    return;
  }
  std::vector<double> ratios;
  double duck = 1e300;
  for (int round = 0; round < kPairs; ++round) {
    const double ours = RunCommand({stats, summaryFile}).seconds;
    const double theirs = RunCommand({"/usr/bin/env", "node", script, summaryFile}).seconds;
    duck = std::min(duck, theirs);
    ratios.push_back(theirs / ours);
  }
  const auto [least, most] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf("  DuckDB, the same figures, every core: %.3f s\n", duck);
  std::printf("    DuckDB / latency-stats (default)  %.1f, pairs from %.1f to %.1f  [>= 8]\n", Median(ratios), *least,
              *most);
}

void CompareStats(const std::string& stats, const std::string& duckdb, const std::string& summaryFile,
                  const std::vector<std::string>& inputs, double toolSeconds, uint64_t messages) {
  struct stat info;
  ::stat(summaryFile.c_str(), &info);
  const double fileBytes = static_cast<double>(info.st_size);
  // Each configuration runs right after a parse of its own, round by round,
  // so that each ratio is a pair's and the machine's drift falls on both
  // sides alike: their median is the figure, their spread the noise.
  struct Paired {
    std::string name, goal;
    std::vector<std::string> args;
    std::vector<double> ratios;
    ToolResult best{1e300, 0};
  };
  const std::string processors = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
  const std::vector<std::string> everyOutput = {"-json",
                                                "-html",
                                                summaryFile + ".report.html",
                                                "-openmetrics",
                                                summaryFile + ".prom",
                                                "-hdr-log",
                                                summaryFile + ".hlog"};
  std::vector<Paired> configurations = {{"-threads 1", "<= 1.1", {"-threads", "1"}, {}},
                                        {"-threads 2", "<= 0.8", {"-threads", "2"}, {}},
                                        {"-threads 8", "<= 0.35", {"-threads", "8"}, {}},
                                        {"default threads (" + processors + ")", "", {}, {}},
                                        {"-threads 8, every output", "<= 0.45", {"-threads", "8"}, {}}};
  configurations.back().args.insert(configurations.back().args.end(), everyOutput.begin(), everyOutput.end());
  double parse = 1e300;
  ToolResult fromRaw{1e300, 0};
  for (int round = 0; round < kPairs; ++round) {
    for (Paired& paired : configurations) {
      const double roundParse = TimeOf([&] { ParseEveryLine({summaryFile}); });
      parse = std::min(parse, roundParse);
      std::vector<std::string> command = {stats};
      command.insert(command.end(), paired.args.begin(), paired.args.end());
      command.push_back(summaryFile);
      const ToolResult run = RunCommand(command);
      paired.best = BestAndPeak(paired.best, run);
      paired.ratios.push_back(run.seconds / roundParse);
    }
    if (round < 3) fromRaw = BestAndPeak(fromRaw, RunCommand(WithInputs(stats, inputs, {})));
  }
  std::printf("latency-stats on the summary file (%.0f MiB): simdjson parse %.3f s; medians of %d pairs\n",
              fileBytes / (1 << 20), parse, kPairs);
  const long onePeak = configurations.front().best.peakRssKiB;
  for (const Paired& paired : configurations) {
    const auto [least, most] = std::minmax_element(paired.ratios.begin(), paired.ratios.end());
    std::printf("  %s: %.3f s, peak RSS %.0f MiB (one thread's + %.0f)\n", paired.name.c_str(), paired.best.seconds,
                static_cast<double>(paired.best.peakRssKiB) / 1024.0,
                static_cast<double>(paired.best.peakRssKiB - onePeak) / 1024.0);
    std::printf("    latency-stats / simdjson parse  %.2f, pairs from %.2f to %.2f  [%s]\n", Median(paired.ratios),
                *least, *most, paired.goal.empty() ? "-" : paired.goal.c_str());
  }
  if (!duckdb.empty()) CompareDuckDB(stats, duckdb, summaryFile);
  std::printf("  peak RSS at 8 threads less one thread's  %.0f MiB  [<= 40]\n",
              static_cast<double>(configurations[2].best.peakRssKiB - onePeak) / 1024.0);
  std::printf("  peak RSS / summary file bytes  %.3f [<= 0.25]\n", static_cast<double>(onePeak) * 1024.0 / fileBytes);
  const std::string page = summaryFile + ".report.html";
  // The widest pages: most groups drawn, and a series of nearly 10,000 windows (the
  // generator starts a message every 250 µs), which is merged for drawing.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-by", "message_type,route"},
           {"-by", "message_type"},
           {"-by", "message_type", "-window", std::to_string(messages * 250 / 10000 + 1) + "us"}}) {
    std::vector<std::string> command = {stats, "-html", page};
    command.insert(command.end(), args.begin(), args.end());
    command.push_back(summaryFile);
    const ToolResult withPage = BestOf3Runs(command);
    ::stat(page.c_str(), &info);
    std::string options;
    for (const std::string& arg : args) options += " " + arg;
    std::printf("latency-stats -html%s: %.3f s, page %.0f KiB  [<= 1024]\n", options.c_str(), withPage.seconds,
                static_cast<double>(info.st_size) / 1024);
  }
  // -openmetrics and -hdr-log beside -json alone, in turns, on one thread.
  double json = 1e300, both = 1e300;
  for (int round = 0; round < 3; ++round) {
    json = std::min(json, RunCommand({stats, "-threads", "1", "-json", summaryFile}).seconds);
    both = std::min(both, RunCommand({stats, "-threads", "1", "-json", "-openmetrics", summaryFile + ".prom",
                                      "-hdr-log", summaryFile + ".hlog", summaryFile})
                              .seconds);
  }
  std::printf("latency-stats -json %.3f s; with -openmetrics and -hdr-log %.3f s\n", json, both);
  std::printf("  with both / -json alone  %.2f  [<= 1.1]\n", both / json);
  // The default tail beside -tail off, in turns, on the threads a run takes by default and on one.
  for (const char* tailThreads : {"0", "1"}) {
    double off = 1e300, on = 1e300;
    for (int round = 0; round < kRounds; ++round) {
      std::vector<std::string> args = {stats, "-tail", "off", summaryFile};
      if (tailThreads[0] != '0') args.insert(args.begin() + 1, {"-threads", tailThreads});
      off = std::min(off, RunCommand(args).seconds);
      args.erase(std::find(args.begin(), args.end(), "-tail"), std::find(args.begin(), args.end(), "off") + 1);
      on = std::min(on, RunCommand(args).seconds);
    }
    std::printf("latency-stats %s: -tail off %.3f s, the default tail %.3f s\n",
                tailThreads[0] == '0' ? "on its default threads" : "-threads 1", off, on);
    std::printf("  with the tail / -tail off  %.2f  [<= 1.15]\n", on / off);
  }
  std::printf("latency-stats -input on the raw logs: %.3f s\n", fromRaw.seconds);
  std::printf("  latency-stats -input / latency-summary  %.2f  [<= 1.1]\n", fromRaw.seconds / toolSeconds);
}

// latency-stats -by route over a summary file in which every message has a
// route of its own: what each group costs beyond its values, and a page that
// must not grow with the groups.
void CompareManyGroups(const std::string& stats, const std::string& summaryFile, const std::string& workDir) {
  constexpr std::size_t kGroups = 100000;
  const std::string routes = workDir + "/one-route-each.jsonl";
  {
    std::ifstream in(summaryFile);
    std::ofstream out(routes);
    std::string line;
    for (std::size_t i = 0; i < kGroups && std::getline(in, line); ++i) {
      const std::size_t from = line.find("\"from\":\"");
      if (from != std::string::npos) line.insert(from + 8, "r" + std::to_string(i) + "-");
      out << line << '\n';
    }
  }
  const std::string page = workDir + "/one-route-each.html";
  const ToolResult plain = BestOf3Runs({stats, routes});
  const ToolResult grouped = BestOf3Runs({stats, "-by", "route", "-html", page, routes});
  const double perGroup =
      static_cast<double>(grouped.peakRssKiB - plain.peakRssKiB) * 1024.0 / static_cast<double>(kGroups);
  std::printf(
      "latency-stats -by route -html, %zu routes of one message: %.3f s, peak RSS %.0f MiB, page %.0f KiB  "
      "[<= 2048]\n",
      kGroups, grouped.seconds, static_cast<double>(grouped.peakRssKiB) / 1024.0,
      static_cast<double>(FileBytes(page)) / 1024);
  std::printf("  memory per group beyond the run without -by  %.0f bytes\n", perGroup);
}

// The tool with its standard error on a terminal (the progress line shown)
// against the same run with standard error to /dev/null, both under script(1)
// so that only the line differs; runs take turns.
void CompareOnATerminal(const std::string& tool, const std::vector<std::string>& inputs, const std::string& output) {
  std::string command = tool;
  for (const std::string& input : inputs) command += " -input " + input;
  command += " -output " + output;
  double shown = 1e300, hidden = 1e300;
  for (int round = 0; round < 3; ++round) {
    shown = std::min(shown, RunCommand({"/usr/bin/script", "-qec", command, "/dev/null"}).seconds);
    hidden = std::min(hidden, RunCommand({"/usr/bin/script", "-qec", command + " 2>/dev/null", "/dev/null"}).seconds);
  }
  std::printf("latency-summary on a terminal: %.3f s with the progress line, %.3f s without\n", shown, hidden);
  std::printf("  with / without the line          %.2f  [about 1]\n", shown / hidden);
}

// latency-stats on the summary of a workload whose stage times have heavy
// tails (the generator's -tails heavy), against a simdjson parse of it.
void CompareHeavyTails(const std::string& tool, const std::string& stats, const std::string& generator,
                       const std::string& workDir, const std::string& messages) {
  const std::string rawDir = workDir + "/raw-" + messages + "-heavy";
  struct stat info;
  if (::stat(rawDir.c_str(), &info) != 0) {
    const std::string command = generator + " -messages " + messages + " -seed 2 -tails heavy -output-dir " + rawDir;
    if (std::system(command.c_str()) != 0) std::exit(1);
  }
  const std::string summary = workDir + "/out-heavy/summary.jsonl";
  RunTool(tool, {rawDir + "/raw-0.jsonl", rawDir + "/raw-1.jsonl"}, summary);
  double parse = 1e300, seconds = 1e300;
  for (int round = 0; round < 3; ++round) {
    parse = std::min(parse, TimeOf([&] { ParseEveryLine({summary}); }));
    seconds = std::min(seconds, RunCommand({stats, summary}).seconds);
  }
  std::printf("latency-stats on a heavy-tailed run's summary: %.3f s; simdjson parse %.3f s\n", seconds, parse);
  std::printf("  latency-stats / simdjson parse  %.2f  [<= 1.1]\n", seconds / parse);
}

void RunShell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// latency-stats -history on 1,000 reports of small step-free runs, each made
// once (from the generator's raw logs, -json) and kept in the work folder.
void CompareHistory(const std::string& stats, const std::string& generator, const std::string& workDir) {
  const std::string dir = workDir + "/history-1000";
  struct stat info;
  if (::stat((dir + "/made").c_str(), &info) != 0) {
    const std::string gen = std::filesystem::absolute(generator), tool = std::filesystem::absolute(stats);
    RunShell(
        "mkdir -p " + dir + " && cd " + dir + " && for i in $(seq -w 0 999); do " + gen +
        " -messages 1000 -seed $i -output-dir raw > /dev/null && " + tool +
        " -json -input raw/raw-0.jsonl -input raw/raw-1.jsonl > run-$i.json || exit 1; done; rm -rf raw; touch made");
  }
  double seconds = 1e300;
  for (int round = 0; round < 3; ++round) {
    seconds = std::min(seconds, RunCommand({stats, "-threads", "1", "-history", dir}).seconds);
  }
  std::printf("latency-stats -history on 1,000 reports of 6 stages, one thread: %.3f s  [< 1]\n", seconds);
}

// `runs` reports of 200 groups, the second half's a_queue 30% slower, each
// figure scattered by its own factor: what a long nightly history of many
// routes holds. Written once into the work folder.
void WriteLongHistory(const std::string& dir, std::size_t runs) {
  struct stat info;
  if (::stat((dir + "/made").c_str(), &info) == 0) return;
  std::filesystem::create_directories(dir);
  uint64_t state = 42;
  const auto scatter = [&] {  // about exp(N(0, 0.03)), from a sum of uniforms
    double sum = 0;
    for (int i = 0; i < 12; ++i) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      sum += static_cast<double>(state >> 11) / 9007199254740992.0;
    }
    return std::exp(0.03 * (sum - 6));
  };
  for (std::size_t r = 0; r < runs; ++r) {
    std::string json = "{\"start\": " + std::to_string(1765800000000000000 + static_cast<int64_t>(r) * 86400000000000) +
                       ", \"groups\": [";
    for (int g = 0; g < 200; ++g) {
      json += g == 0 ? "{" : ", {\"route\": \"n" + std::to_string(g) + " -> b\", ";
      json += "\"messages\": 1000, \"stages\": {";
      for (std::size_t s = 0; s < latencylog::kStageLatencies.size(); ++s) {
        const double base = 10000.0 * static_cast<double>(s + 1) * (s == 1 && r >= runs / 2 ? 1.3 : 1);
        json += std::string(s == 0 ? "" : ", ") + "\"" + std::string(latencylog::kStageLatencies[s].name) + "\": {";
        for (const auto& [name, times] :
             {std::pair{"p50", 1.0}, {"p90", 1.5}, {"p99", 2.0}, {"p99.9", 3.0}, {"mean", 1.2}}) {
          const auto value = static_cast<int64_t>(base * times * scatter());
          json += "\"" + std::string(name) + "\": " + std::to_string(value) + ", ";
          if (std::string_view(name) != "mean") {
            json += "\"" + std::string(name) + "_interval\": [" + std::to_string(value * 49 / 50) + ", " +
                    std::to_string(value * 51 / 50) + "], ";
          }
        }
        json += "\"missing\": " + std::to_string(state % 20) + "}";
      }
      json += "}}";
    }
    char name[32];
    std::snprintf(name, sizeof name, "/run-%05zu.json", r);
    std::ofstream(dir + name) << json << "]}\n";
  }
  std::ofstream(dir + "/made");
}

// latency-stats -history at length: 500, 1,000 and 2,000 runs of 200 groups
// with a change, one thread.
void CompareLongHistories(const std::string& stats, const std::string& workDir) {
  double seconds[3] = {};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t runs = std::size_t{500} << i;
    const std::string dir = workDir + "/history-long-" + std::to_string(runs);
    WriteLongHistory(dir, runs);
    seconds[i] = 1e300;
    for (int round = 0; round < 3; ++round) {
      seconds[i] = std::min(seconds[i], RunCommand({stats, "-threads", "1", "-history", dir}).seconds);
    }
  }
  std::printf(
      "latency-stats -history on 500, 1,000 and 2,000 runs of 200 groups with a change: %.2f, %.2f, %.2f s"
      "  [1,000 <= 5]\n",
      seconds[0], seconds[1], seconds[2]);
  std::printf("  2,000 runs / 1,000            %.2f  [<= 2.2]\n", seconds[2] / seconds[1]);
}

// The tool's extra time on compressed copies of the inputs, against the
// format's own command decompressing them to /dev/null.
void CompareDecompression(const std::string& tool, const std::vector<std::string>& inputs, const std::string& workDir,
                          const std::string& format, const std::string& compress, const std::string& extension) {
  std::vector<std::string> compressed;
  std::string all;
  for (const std::string& input : inputs) {
    compressed.push_back(input + extension);
    all += " " + compressed.back();
    struct stat info;
    if (::stat(compressed.back().c_str(), &info) != 0) RunShell(compress + " < " + input + " > " + compressed.back());
  }
  // The format's command, plain runs and compressed runs take turns, so that
  // all three see the same machine; five rounds, whose best times a noisy
  // machine moves less than three's.
  double command = 1e300, plainSeconds = 1e300, toolSeconds = 1e300;
  for (int i = 0; i < 5; ++i) {
    command = std::min(command, TimeOf([&] { RunShell(format + " -dc" + all + " > /dev/null"); }));
    plainSeconds = std::min(plainSeconds, RunTool(tool, inputs, workDir + "/out/summary.jsonl").seconds);
    toolSeconds =
        std::min(toolSeconds, RunTool(tool, compressed, workDir + "/out-" + format + "/summary.jsonl").seconds);
  }
  std::printf("%s: %s -dc %.3f s; latency-summary %.3f s, %.3f s more than plain\n", format.c_str(), format.c_str(),
              command, toolSeconds, toolSeconds - plainSeconds);
  std::printf("  tool's decompression / %s -dc  %.2f  [<= 1.0]\n", format.c_str(),
              (toolSeconds - plainSeconds) / command);
}

// Each input's `bytes` appended to its copy in `copies`, in `chunks` pieces,
// one piece of each every `seconds` / `chunks`: logs written while a run goes.
// The bytes are read before the follow starts: reading them takes longer than its -idle.
void WriteOverTime(const std::vector<std::string>& bytes, const std::vector<std::string>& copies, double seconds,
                   std::size_t chunks) {
  const auto start = Clock::now();
  for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const std::size_t from = bytes[i].size() * chunk / chunks, to = bytes[i].size() * (chunk + 1) / chunks;
      std::ofstream(copies[i], std::ios::binary | std::ios::app)
          .write(bytes[i].data() + from, static_cast<std::streamsize>(to - from));
    }
    const double share = static_cast<double>(chunk + 1) / static_cast<double>(chunks);
    std::this_thread::sleep_until(
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds * share)));
  }
}

// latency-stats -follow: how fast it takes in lines on one core (the logs
// written already; its CPU time includes the final report, so the rate is a
// floor), and over logs written during `seconds`, its CPU time beyond the
// one-shot run's on the same logs, in cores over the follow's duration, and
// its peak memory against that run's.
void CompareFollow(const std::string& stats, const std::vector<std::string>& inputs, const std::string& workDir,
                   double seconds) {
  const std::size_t lines = CountLines(inputs);
  const ToolResult ingest =
      RunCommand(WithInputs(stats, inputs, {"-follow", "-every", "3600s", "-idle", "500ms", "-threads", "1"}));
  const double ingestCPU = ingest.userSeconds + ingest.systemSeconds;
  std::printf(
      "latency-stats -follow, the logs already written, one thread: %.2f million lines per CPU second "
      "[>= 1.0]\n",
      static_cast<double>(lines) / ingestCPU / 1e6);

  const std::string dir = workDir + "/follow";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::vector<std::string> copies;
  for (std::size_t i = 0; i < inputs.size(); ++i) copies.push_back(dir + "/raw-" + std::to_string(i) + ".jsonl");
  for (const std::string& copy : copies) std::ofstream(copy, std::ios::binary);
  const std::vector<std::string> outputs = {"-html", dir + "/live.html", "-openmetrics", dir + "/latency.prom"};
  std::vector<std::string> followed = outputs;
  followed.insert(followed.end(), {"-follow", "-idle", "1s"});
  // The writer is a process of its own, which says when it has read the logs:
  // a process forked from one that holds them would count them in its peak.
  int ready[2];
  if (::pipe(ready) != 0) std::exit(1);
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::close(ready[0]);
    std::vector<std::string> bytes;
    for (const std::string& input : inputs) {
      std::ifstream in(input, std::ios::binary);
      bytes.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ::close(ready[1]);
    WriteOverTime(bytes, copies, seconds, static_cast<std::size_t>(seconds * 10));
    ::_exit(0);
  }
  ::close(ready[1]);
  char none;
  if (::read(ready[0], &none, 1) != 0) std::exit(1);  // closed once the writer has read the logs
  ::close(ready[0]);
  const ToolResult follow = RunCommand(WithInputs(stats, copies, followed));
  int status = 0;
  ::waitpid(writer, &status, 0);
  const ToolResult once = RunCommand(WithInputs(stats, copies, outputs));
  const double extraCores =
      (follow.userSeconds + follow.systemSeconds - once.userSeconds - once.systemSeconds) / follow.seconds;
  std::printf(
      "latency-stats -follow over logs written in %.0f s: %.1f s, CPU %.2f s against the one-shot run's "
      "%.2f s\n",
      seconds, follow.seconds, follow.userSeconds + follow.systemSeconds, once.userSeconds + once.systemSeconds);
  std::printf("  CPU beyond the one-shot run, in cores over the follow  %.3f [<= 0.25]\n", extraCores);
  std::printf("  peak RSS %.0f MiB against the one-shot run's %.0f MiB\n",
              static_cast<double>(follow.peakRssKiB) / 1024.0, static_cast<double>(once.peakRssKiB) / 1024.0);
  std::filesystem::remove_all(dir);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string tool, stats, generator, duckdb, workDir, messages = "400000", files = "4";
  cli::OptionSet options;
  options.AddString("tool", &tool, "latency-summary executable");
  options.AddString("stats", &stats, "latency-stats executable");
  options.AddString("generator", &generator, "generate-raw-logs executable");
  options.AddString("duckdb", &duckdb,
                    "DuckDB's script of the same per-stage figures, run with node (none: not compared)");
  options.AddString("work-dir", &workDir, "directory for the workload and outputs");
  options.AddString("messages", &messages, "messages in the workload");
  options.AddString("files", &files, "files in the workload");
  std::string followSeconds = "60";
  options.AddString("follow-seconds", &followSeconds, "how long the logs -follow reads are written over");
  bool uncompressedOnly = false;
  options.AddFlag("uncompressed-only", &uncompressedOnly, "stop before the gzip'd and zstd'd workloads");
  std::string problem;
  std::vector<std::string_view> leftover;
  if (options.Parse(std::vector<std::string_view>(argv + 1, argv + argc), &problem, &leftover) !=
          cli::OptionSet::Outcome::kParsed ||
      !leftover.empty() || tool.empty() || generator.empty() || workDir.empty()) {
    std::fprintf(stderr, "%s\n%s", problem.c_str(), options.Usage(argv[0]).c_str());
    return 2;
  }
  const std::string rawDir = workDir + "/raw-" + messages + "-" + files;
  struct stat info;
  if (::stat(rawDir.c_str(), &info) != 0) {
    const std::string command =
        generator + " -messages " + messages + " -seed 1 -files " + files + " -output-dir " + rawDir;
    if (std::system(command.c_str()) != 0) return 1;
  }
  std::vector<std::string> inputs;
  std::size_t inputBytes = 0;
  for (int f = 0; f < std::stoi(files); ++f) {
    inputs.push_back(rawDir + "/raw-" + std::to_string(f) + ".jsonl");
    ::stat(inputs.back().c_str(), &info);
    inputBytes += static_cast<std::size_t>(info.st_size);
  }
  std::vector<std::string> twice = inputs;
  twice.insert(twice.end(), inputs.begin(), inputs.end());

  std::size_t lines = 0, documents = 0;
  const double findLines = BestOf3([&] { lines = CountLines(inputs); });

  // The floor: reading and parsing every line and writing as many bytes as both
  // outputs, to a new file in the same folder. Its parts and the tool take
  // turns, round by round, so that the machine's drift, large on a shared
  // machine, falls on both sides of each ratio alike.
  const std::string output = workDir + "/out/summary.jsonl", floorFile = workDir + "/out/floor.bytes";
  const std::string twiceOutput = workDir + "/out-twice/summary.jsonl";
  // Each round's own ratio is kept too: their median and spread say what one
  // round can be trusted for, where the best times may come from different rounds.
  double simdjsonParse = 1e300, writeOutputs = 1e300;
  ToolResult once{1e300, 0}, doubled{1e300, 0};
  std::size_t outputBytes = 0;
  std::vector<double> roundRatios;
  for (int round = 0; round < kRounds; ++round) {
    const double parse = TimeOf([&] { documents = ParseEveryLine(inputs); });
    const ToolResult run = RunTool(tool, inputs, output);
    outputBytes = FileBytes(output) + FileBytes(latencylog::replaceFileExt(output, ".html"));
    const double write = TimeOf([&] { WriteBytes(floorFile, outputBytes); });
    ::unlink(floorFile.c_str());
    // Only its peak memory counts: its outputs go at once, so that at millions
    // of messages they do not crowd the page cache the next round runs in.
    doubled = BestAndPeak(doubled, RunTool(tool, twice, twiceOutput));
    RemoveOutputs(twiceOutput);
    simdjsonParse = std::min(simdjsonParse, parse);
    writeOutputs = std::min(writeOutputs, write);
    once = BestAndPeak(once, run);
    roundRatios.push_back(run.seconds / (parse + write));
  }
  const double floor = simdjsonParse + writeOutputs;

  const double inputMiB = static_cast<double>(inputBytes) / (1 << 20);
  std::printf("workload: %s messages, %zu lines, %.0f MiB in %s files\n", messages.c_str(), lines, inputMiB,
              files.c_str());
  std::printf("find every line (memchr)     %8.3f s  %7.0f MiB/s\n", findLines, inputMiB / findLines);
  std::printf("simdjson parse of every line %8.3f s  %7.0f MiB/s  (%zu documents)\n", simdjsonParse,
              inputMiB / simdjsonParse, documents);
  std::printf("latency-summary, both outputs %7.3f s  %7.0f MiB/s  peak RSS %.0f MiB\n", once.seconds,
              inputMiB / once.seconds, static_cast<double>(once.peakRssKiB) / 1024.0);
  std::printf("  of which user %.3f s, system %.3f s\n", once.userSeconds, once.systemSeconds);
  std::printf("  with every input twice      %7.3f s             peak RSS %.0f MiB\n", doubled.seconds,
              static_cast<double>(doubled.peakRssKiB) / 1024.0);
  const Overwrite overwrite = OverwriteCost(tool, inputs, output);
  std::printf("write %4.0f MiB (both outputs)  %8.3f s; floor (parse + write) %.3f s\n",
              static_cast<double>(outputBytes) / (1 << 20), writeOutputs, floor);
  std::printf("ratios (targets in brackets):\n");
  std::printf("  tool / floor                   %.2f  [<= 1.5]\n", once.seconds / floor);
  std::printf("  replacing outputs / floor      %.2f  [<= 1.5]\n", overwrite.over / floor);
  std::printf("  replacing / new outputs        %.2f  [<= 1.1]\n", overwrite.over / overwrite.fresh);
  std::printf("    round by round: median %.2f, from %.2f to %.2f\n", Median(roundRatios),
              *std::min_element(roundRatios.begin(), roundRatios.end()),
              *std::max_element(roundRatios.begin(), roundRatios.end()));
  std::printf("  tool / simdjson parse          %.2f  [<= 2.0]\n", once.seconds / simdjsonParse);
  std::printf("  tool / find every line         %.2f\n", once.seconds / findLines);
  std::printf("  peak RSS / input bytes         %.3f [<= 0.25]\n",
              static_cast<double>(once.peakRssKiB) * 1024.0 / static_cast<double>(inputBytes));
  std::printf("  peak RSS twice / once          %.2f  [<= 1.3]\n",
              static_cast<double>(doubled.peakRssKiB) / static_cast<double>(once.peakRssKiB));
  // Compared between runs at two sizes, these say how much of the tool's growth
  // per byte is the kernel's write path, which the floor's write meets alike.
  std::printf("  per input MiB: tool %.3f ms, floor's write %.3f ms, tool less that write %.3f ms\n",
              1e3 * once.seconds / inputMiB, 1e3 * writeOutputs / inputMiB,
              1e3 * (once.seconds - writeOutputs) / inputMiB);
  std::fflush(stdout);
  CompareOnATerminal(tool, inputs, output);
  if (!stats.empty()) {
    CompareStats(stats, duckdb, output, inputs, once.seconds, std::stoull(messages));
    CompareManyGroups(stats, output, workDir);
    CompareHeavyTails(tool, stats, generator, workDir, messages);
    CompareHistory(stats, generator, workDir);
    CompareLongHistories(stats, workDir);
    CompareFollow(stats, inputs, workDir, std::stod(followSeconds));
  }
  if (uncompressedOnly) return 0;
  CompareDecompression(tool, inputs, workDir, "gzip", "gzip -c", ".gz");
  CompareDecompression(tool, inputs, workDir, "zstd", "zstd -q -c", ".zst");
  return 0;
}
