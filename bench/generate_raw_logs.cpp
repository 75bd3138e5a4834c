// Writes a synthetic but realistic pair of node logs for benchmarks and
// differential tests. The same flags give the same bytes.
//
//   generate-raw-logs -messages N -seed S -files F -output-dir DIR [-adversarial yes]
//                     [-rate DURATION] [-stall EVENT,FROM,FOR,FACTOR]
//                     [-offset DURATION] [-drift PPB] [-step AT,SIZE] [-tails heavy]
//                     [-slow-type TYPE,EVENT,FACTOR] [-slow-route FROM,EVENT,FACTOR]
//                     [-wire-cost NS] [-burst FROM,FOR,RATE,SERVICE]
//
// -rate is the time between two messages' starts (default 250us). -stall makes
// the step to EVENT take FACTOR times longer for the messages that start from
// FROM after the first one, for FOR: "B_PERSIST_END,2.5s,20ms,10".
//
// Causes of a slow tail to plant: -slow-type and -slow-route make the step to
// EVENT take FACTOR times longer for messages of TYPE, or sent by FROM
// ("node-a-2"); -wire-cost adds NS ns per KiB of body to the step to
// B_RX_HARDWARE; -burst starts messages every RATE from FROM for FOR, and A's
// queue (the step to A_TX_SOFTWARE) then sends one message per SERVICE, each
// waiting for those ahead of it.
//
// B's clock reads A's time plus -offset (may be negative), plus -drift ns for
// every second since the first message's start, plus SIZE (may be negative)
// from AT after it on: "-drift 20000 -step 2.5s,200us". Lines go to B's files
// in the order they happen, whatever B's clock says. -tails heavy draws each
// stage's time from a lognormal body with a Pareto tail, as queues show.
//
// With -adversarial yes most lines are rewritten in ways the format allows but a
// careless reader trips over; their meaning stays the same.
//
// Node A's events go to the even-numbered files DIR/raw-0.jsonl, raw-2.jsonl, ...,
// node B's to the odd-numbered ones; at least two files are written.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/ending_signals.h"
#include "cli/option_parser.h"
#include "latencylog/io/output_file.h"
#include "latencylog/summary/summary.h"
#include "latencylog/text/duration_text.h"
#include "latencylog/text/json_string.h"
#include "latencylog/text/number_format.h"

namespace {

using latencylog::AppendDecimal;
using latencylog::BusinessEvent;

// splitmix64: tiny, fast, and the same on every platform.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t Below(uint64_t bound) { return Next() % bound; }
  double Uniform() { return (static_cast<double>(Next() >> 11) + 0.5) * 0x1.0p-53; }  // in (0, 1)
  bool Chance(double probability) { return static_cast<double>(Next() >> 11) * 0x1.0p-53 < probability; }
  // A skewed duration around `typical` nanoseconds with a long tail.
  int64_t Duration(int64_t typical) {
    const double u = Uniform();
    return static_cast<int64_t>(static_cast<double>(typical) * (0.5 + -std::log(u) * 0.5));
  }
  // As queues give them: a lognormal body around `typical`, and one in twenty
  // from a Pareto tail of shape 2.5 from three times it.
  int64_t HeavyTailedDuration(int64_t typical) {
    const double t = static_cast<double>(typical);
    if (Chance(0.05)) return static_cast<int64_t>(3 * t / std::pow(Uniform(), 1 / 2.5));
    const double z = std::sqrt(-2 * std::log(Uniform())) * std::cos(2 * 3.14159265358979323846 * Uniform());
    return static_cast<int64_t>(t * std::exp(0.4 * z));
  }

 private:
  uint64_t state_;
};

struct Line {
  int64_t logTime;  // when the line reached its file: event time plus logging delay
  std::string text;
};

constexpr int64_t kTypicalStageNs[] = {120000, 40000, 12000, 900000, 15000, 50000, 60000, 650000};

std::string FileNameFor(Random& random, uint64_t id) {
  static constexpr std::string_view kNames[] = {"capture-",
                                                "r\xC3\xA9sum\xC3\xA9-",
                                                "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF-",
                                                "backup \"nightly\" ",
                                                "line\nbreak-",
                                                "tab\there-"};
  std::string name(kNames[random.Below(std::size(kNames))]);
  name += std::to_string(id);
  name += random.Chance(0.5) ? ".bin" : ".tar.gz";
  return name;
}

void ReplaceFirst(std::string& text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

// Rewrites one event line (ending in "}\n") without changing the event it holds.
void MakeAdversarial(Random& random, std::string& line) {
  if (random.Chance(0.3)) ReplaceFirst(line, "\"event\":", "\"EVENT\":");
  if (random.Chance(0.3)) ReplaceFirst(line, "\"ts_unix_nano\":", "\"Ts_Unix_Nano\":");
  if (random.Chance(0.2)) ReplaceFirst(line, "\"body_size\":", "\"body_\xC5\xBFize\":");  // U+017F folds to s
  if (random.Chance(0.3)) ReplaceFirst(line, "\"node_id\":\"", "\"node_id\":\"\xFF\xE2\x82");
  if (random.Chance(0.3)) ReplaceFirst(line, "{", "{\"event\":\"NOISE\",\"from\":\"x\",");  // later keys win
  std::string extra;
  if (random.Chance(0.3)) extra += ",\"from\":null,\"message_id\":null";
  if (random.Chance(0.3)) extra += ",\"big\":123456789012345678901234567890,\"huge\":-1.5e400";
  if (random.Chance(0.2)) extra += ",\"deep\":" + std::string(500, '[') + "{\"k\":\"\\ud800\"}" + std::string(500, ']');
  if (random.Chance(0.3)) extra += ",\"s\":\"\\ud83d\\ude00\\udc00\\u0000\\\\\\/\\b\\f\\n\\r\\t\"";
  line.insert(line.size() - 2, extra);
  if (random.Chance(0.2)) line.insert(0, " \t");
  if (random.Chance(0.2)) line.insert(line.size() - 1, "\r");
  if (random.Chance(0.1)) line.append(random.Chance(0.5) ? "\n" : "\r\n");
}

// A span of the run in which the step to one event takes longer.
struct Stall {
  std::size_t event = 0;  // the step that ends at this event; 0: no stall
  int64_t from = 0, until = 0;
  int64_t factor = 1;
};

// A step that takes longer for the messages of one type, or of one sender.
struct SlowStep {
  std::string name;       // empty: none
  std::size_t event = 0;  // the step that ends at this event
  int64_t factor = 1;
};

// A span of the run in which messages start faster than A's queue sends them.
struct Burst {
  int64_t from = 0, until = 0;  // since the first message's start; until == from: no burst
  int64_t rate = 0, service = 0;
};

struct Causes {
  SlowStep type, route;
  int64_t wireCostPerKiB = 0;
  Burst burst;
};

// B's clock against A's.
struct BClock {
  int64_t start = 0;  // the first message's start
  int64_t offset = 0;
  int64_t driftPpb = 0;
  int64_t stepAt = 0, stepSize = 0;  // since `start`

  int64_t Reading(int64_t time) const {
    const __int128 since = __int128{time} - start;
    const __int128 drift = since * driftPpb / 1000000000;
    return static_cast<int64_t>(time + offset + drift + (since >= stepAt ? stepSize : 0));
  }
};

class Generator {
 public:
  Generator(uint64_t seed, int files, bool adversarial, bool heavyTails, Stall stall, BClock clock, Causes causes)
      : random_(seed),
        rewrites_(seed ^ 0x9E3779B97F4A7C15ull),
        files_(static_cast<std::size_t>(files)),
        adversarial_(adversarial),
        heavyTails_(heavyTails),
        stall_(stall),
        clock_(clock),
        causes_(std::move(causes)) {}

  // `start` is the message's start, `sinceFirst` how long after the first message's.
  void AddMessage(uint64_t index, int64_t start, int64_t sinceFirst) {
    static constexpr std::string_view kTypes[] = {"chat", "chat", "chat", "telemetry", "control", "file"};
    const std::string_view type = kTypes[random_.Below(std::size(kTypes))];
    const int pair = static_cast<int>(random_.Below(3));
    const std::string from = "node-a-" + std::to_string(pair + 1);
    const std::string to = "node-b-" + std::to_string(pair + 1);
    const int64_t bodySize =
        type == "file" ? static_cast<int64_t>(random_.Below(8 << 20)) : static_cast<int64_t>(64 + random_.Below(4032));
    const std::string fileName = type == "file" ? FileNameFor(random_, index) : "";
    const bool incomplete = random_.Chance(0.05);

    int64_t ts = start;
    for (std::size_t e = 0; e < latencylog::kBusinessEventCount; ++e) {
      if (e > 0) {
        const int64_t step = heavyTails_ ? random_.HeavyTailedDuration(kTypicalStageNs[e - 1])
                                         : random_.Duration(kTypicalStageNs[e - 1]);
        const bool stalled = e == stall_.event && sinceFirst >= stall_.from && sinceFirst < stall_.until;
        ts += stalled ? step * stall_.factor : step;
        ts += Planted(e, step, type, from, bodySize, start);
      }
      if (incomplete && random_.Chance(0.3)) continue;
      const bool onA = e < 4;
      const int copies = random_.Chance(0.01) ? 2 : 1;  // a retried or doubly logged event
      for (int copy = 0; copy < copies; ++copy) {
        std::string text = "{\"ts_unix_nano\":";
        const int64_t at = ts + copy * random_.Duration(20000);
        text += std::to_string(onA ? at : clock_.Reading(at));
        text +=
            onA ? ",\"node_role\":\"sender\",\"node_id\":\"" + from : ",\"node_role\":\"receiver\",\"node_id\":\"" + to;
        text += "\",\"event\":\"";
        text += latencylog::kBusinessEventNames[e];
        text += "\",\"message_type\":\"";
        text += type;
        text += "\",\"message_id\":";
        text += std::to_string(index);
        text += ",\"from\":\"" + from + "\",\"to\":\"" + to + "\",\"body_size\":";
        text += std::to_string(e == 0 || e == 6 ? bodySize : int64_t{0});
        if (!fileName.empty() && (e == 0 || e == 8)) {
          latencylog::TextBuffer quoted;
          latencylog::AppendJSONString(quoted, fileName);
          text += ",\"file_name\":";
          text += quoted.view();
        }
        text += "}\n";
        if (adversarial_) MakeAdversarial(rewrites_, text);
        Emit(onA, ts + random_.Duration(300000), std::move(text));
      }
    }
    if (index % 97 == 0) {
      const bool onA = random_.Chance(0.5);
      std::string text = "{\"ts_unix_nano\":";
      text += std::to_string(start);
      text += onA ? ",\"node_role\":\"sender\",\"event\":\"A_QUEUE_DEPTH\",\"depth\":"
                  : ",\"node_role\":\"receiver\",\"event\":\"B_DISK_SYNC\",\"duration_ns\":";
      text += std::to_string(static_cast<int64_t>(random_.Below(5000000)));
      text += ",\"tags\":{\"host\":\"rack-7\",\"note\":\"caf\\u00e9 \\\"ok\\\"\"}}\n";
      Emit(onA, start, std::move(text));
    }
  }

  // Writes every line held so far, each file's lines in logging order: within
  // the batch, events of neighbouring messages interleave as they would in a real log.
  void Flush(std::deque<latencylog::OutputFile>& outputs) {
    for (std::size_t f = 0; f < files_.size(); ++f) {
      std::vector<Line>& lines = files_[f];
      std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.logTime < b.logTime; });
      for (const Line& line : lines) outputs[f] += line.text;
      lines.clear();
    }
  }

 private:
  // What the planted causes add to the step to event `e`, which took `step`,
  // of the message that started at `start`.
  int64_t Planted(std::size_t e, int64_t step, std::string_view type, std::string_view from, int64_t bodySize,
                  int64_t start) {
    int64_t added = 0;
    for (const auto& [slow, name] : {std::pair{&causes_.type, type}, std::pair{&causes_.route, from}}) {
      if (e == slow->event && name == slow->name) added += step * (slow->factor - 1);
    }
    if (e == static_cast<std::size_t>(BusinessEvent::kBRxHardware))
      added += static_cast<int64_t>(__int128{bodySize} * causes_.wireCostPerKiB / 1024);
    const Burst& burst = causes_.burst;
    if (e == static_cast<std::size_t>(BusinessEvent::kATxSoftware) && burst.until > burst.from) {
      // The queue, in the order messages start, takes each once those ahead are sent.
      const int64_t wait = std::max<int64_t>(0, queueFreeAt_ - start);
      queueFreeAt_ = start + wait + burst.service;
      added += wait;
    }
    return added;
  }

  void Emit(bool onA, int64_t logTime, std::string text) {
    // A's lines to even files, B's to odd, spread by a fair choice.
    const std::size_t evenFiles = (files_.size() + 1) / 2, oddFiles = files_.size() / 2;
    const std::size_t file = onA ? 2 * random_.Below(evenFiles) : 2 * random_.Below(oddFiles) + 1;
    files_[file].push_back({logTime, std::move(text)});
  }

  Random random_;
  Random rewrites_;  // a stream of its own, so a rewritten workload means what the plain one of its seed does
  std::vector<std::vector<Line>> files_;
  bool adversarial_;
  bool heavyTails_;
  Stall stall_;
  BClock clock_;
  Causes causes_;
  int64_t queueFreeAt_ = 0;  // when A's queue can send the next message
};

std::vector<std::string_view> CommaParts(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    parts.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return parts;
}

// "EVENT,FROM,FOR,FACTOR"; nullopt when malformed.
std::optional<Stall> ParseStall(std::string_view text) {
  const std::vector<std::string_view> parts = CommaParts(text);
  if (parts.size() != 4) return std::nullopt;
  const std::optional<BusinessEvent> event = latencylog::FindBusinessEvent(parts[0]);
  const std::optional<int64_t> from = latencylog::ParseDuration(parts[1]);
  const std::optional<int64_t> span = latencylog::ParseDuration(parts[2]);
  const int64_t factor = std::atoll(std::string(parts[3]).c_str());
  if (!event || *event == BusinessEvent::kAAppPrepBegin || !from || !span || factor < 1) return std::nullopt;
  return Stall{static_cast<std::size_t>(*event), *from, *from + *span, factor};
}

// "NAME,EVENT,FACTOR"; nullopt when malformed.
std::optional<SlowStep> ParseSlowStep(std::string_view text) {
  if (text.empty()) return SlowStep{};
  const std::vector<std::string_view> parts = CommaParts(text);
  if (parts.size() != 3 || parts[0].empty()) return std::nullopt;
  const std::optional<BusinessEvent> event = latencylog::FindBusinessEvent(parts[1]);
  const int64_t factor = std::atoll(std::string(parts[2]).c_str());
  if (!event || *event == BusinessEvent::kAAppPrepBegin || factor < 1) return std::nullopt;
  return SlowStep{std::string(parts[0]), static_cast<std::size_t>(*event), factor};
}

// "FROM,FOR,RATE,SERVICE"; nullopt when malformed.
std::optional<Burst> ParseBurst(std::string_view text) {
  if (text.empty()) return Burst{};
  const std::vector<std::string_view> parts = CommaParts(text);
  if (parts.size() != 4) return std::nullopt;
  std::array<int64_t, 4> durations{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::optional<int64_t> duration = latencylog::ParseDuration(parts[i]);
    if (!duration) return std::nullopt;
    durations[i] = *duration;
  }
  if (durations[1] == 0 || durations[2] == 0) return std::nullopt;
  return Burst{durations[0], durations[0] + durations[1], durations[2], durations[3]};
}

// A duration with an optional leading minus.
std::optional<int64_t> ParseSignedDuration(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  const std::optional<int64_t> magnitude = latencylog::ParseDuration(negative ? text.substr(1) : text);
  if (!magnitude) return std::nullopt;
  return negative ? -*magnitude : *magnitude;
}

// "-offset", "-drift" and "-step" as one clock; nullopt when any is malformed.
std::optional<BClock> ParseBClock(std::string_view offset, std::string_view drift, std::string_view step) {
  BClock clock;
  const std::optional<int64_t> offsetNs = ParseSignedDuration(offset);
  char* end = nullptr;
  const std::string driftText(drift);
  clock.driftPpb = std::strtoll(driftText.c_str(), &end, 10);
  if (!offsetNs || driftText.empty() || *end != '\0') return std::nullopt;
  clock.offset = *offsetNs;
  if (step.empty()) return clock;
  const std::size_t comma = step.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::optional<int64_t> at = latencylog::ParseDuration(step.substr(0, comma));
  const std::optional<int64_t> size = ParseSignedDuration(step.substr(comma + 1));
  if (!at || !size) return std::nullopt;
  clock.stepAt = *at;
  clock.stepSize = *size;
  return clock;
}

constexpr latencylog::OutputFileWording kRawLogWording = {"create raw log dir for", "open raw log", "write raw log",
                                                          "flush raw log", "close raw log"};

}  // namespace

int main(int argc, char** argv) {
  std::string messages = "1000", seed = "1", files = "2", outputDir = "raw-logs", adversarial, rate = "250us", stall,
              offset = "0s", drift = "0", step, tails = "exponential", slowType, slowRoute, wireCost = "0", burst,
              start = "1797465600000000000";  // 2026-12-16 00:00 UTC
  cli::OptionSet options;
  options.AddString("messages", &messages, "number of messages");
  options.AddString("seed", &seed, "random seed; the same seed gives the same bytes");
  options.AddString("start", &start, "the first message's time, ns since the epoch");
  options.AddString("files", &files, "number of files, at least 2 (A to even, B to odd)");
  options.AddString("output-dir", &outputDir, "directory for raw-N.jsonl");
  options.AddString("adversarial", &adversarial, "\"yes\" to rewrite lines in hostile but valid ways");
  options.AddString("rate", &rate, "time between two messages' starts");
  options.AddString("stall", &stall, "EVENT,FROM,FOR,FACTOR: the step to EVENT takes FACTOR times longer for FOR");
  options.AddString("tails", &tails, "stage times: exponential, or heavy (a lognormal body with a Pareto tail)");
  options.AddString("offset", &offset, "B's clock less A's, e.g. -3ms");
  options.AddString("drift", &drift, "ns B's clock gains per second of A's");
  options.AddString("step", &step, "AT,SIZE: B's clock steps by SIZE at AT after the first message, e.g. 2.5s,-200us");
  options.AddString("slow-type", &slowType, "TYPE,EVENT,FACTOR: the step to EVENT takes FACTOR times longer for TYPE");
  options.AddString("slow-route", &slowRoute,
                    "FROM,EVENT,FACTOR: the step to EVENT takes FACTOR times longer for messages FROM sends");
  options.AddString("wire-cost", &wireCost, "ns per KiB of body the step to B_RX_HARDWARE takes beyond its own");
  options.AddString("burst", &burst,
                    "FROM,FOR,RATE,SERVICE: messages start every RATE for FOR, and A's queue sends one per SERVICE");
  std::string problem;
  std::vector<std::string_view> leftover;
  const auto outcome = options.Parse(std::vector<std::string_view>(argv + 1, argv + argc), &problem, &leftover);
  if (!leftover.empty()) problem = "unexpected argument " + std::string(leftover.front());
  const std::optional<int64_t> interval = latencylog::ParseDuration(rate);
  const std::optional<Stall> stalled = stall.empty() ? Stall{} : ParseStall(stall);
  if (!interval) problem = "malformed -rate " + rate + ": a duration such as 250us";
  if (!stalled) problem = "malformed -stall " + stall + ": EVENT,FROM,FOR,FACTOR such as B_PERSIST_END,2.5s,20ms,10";
  std::optional<BClock> clock = ParseBClock(offset, drift, step);
  if (!clock) problem = "malformed -offset " + offset + ", -drift " + drift + " or -step " + step;
  if (tails != "exponential" && tails != "heavy") problem = "malformed -tails " + tails + ": exponential or heavy";
  const std::optional<SlowStep> slowTypeStep = ParseSlowStep(slowType), slowRouteStep = ParseSlowStep(slowRoute);
  if (!slowTypeStep)
    problem = "malformed -slow-type " + slowType + ": TYPE,EVENT,FACTOR such as control,B_PERSIST_END,3";
  if (!slowRouteStep)
    problem = "malformed -slow-route " + slowRoute + ": FROM,EVENT,FACTOR such as node-a-2,B_APP_RECV,4";
  const std::optional<Burst> bursting = ParseBurst(burst);
  if (!bursting) problem = "malformed -burst " + burst + ": FROM,FOR,RATE,SERVICE such as 2s,500ms,20us,60us";
  char* wireEnd = nullptr;
  const int64_t wirePerKiB = std::strtoll(wireCost.c_str(), &wireEnd, 10);
  const bool wireMalformed = wireCost.empty() || *wireEnd != '\0' || wirePerKiB < 0;
  if (wireMalformed) problem = "malformed -wire-cost " + wireCost + ": whole ns per KiB, 0 or more";
  if (!interval || !stalled || !clock || (tails != "exponential" && tails != "heavy") || !slowTypeStep ||
      !slowRouteStep || !bursting || wireMalformed) {
    std::fprintf(stderr, "%s\n%s", problem.c_str(), options.Usage(argv[0]).c_str());
    return 2;
  }
  if (outcome != cli::OptionSet::Outcome::kParsed || !leftover.empty()) {
    std::fprintf(stderr, "%s\n%s", problem.c_str(), options.Usage(argv[0]).c_str());
    return outcome == cli::OptionSet::Outcome::kHelpRequested ? 0 : 2;
  }
  const uint64_t messageCount = std::strtoull(messages.c_str(), nullptr, 10);
  const int fileCount = std::max(2, std::atoi(files.c_str()));

  const latencylog::Process process{nullptr, &cli::CatchEndingSignals()};
  std::deque<latencylog::OutputFile> outputs;  // not movable, so never relocated
  for (int f = 0; f < fileCount; ++f) {
    outputs.emplace_back(kRawLogWording, process);
    if (latencylog::Error error = outputs.back().Open(outputDir + "/raw-" + std::to_string(f) + ".jsonl")) {
      std::fprintf(stderr, "%s\n", error.message().c_str());
      return 1;
    }
  }
  const int64_t kStart = std::strtoll(start.c_str(), nullptr, 10);
  clock->start = kStart;
  Generator generator(std::strtoull(seed.c_str(), nullptr, 10), fileCount, adversarial == "yes", tails == "heavy",
                      *stalled, *clock, Causes{*slowTypeStep, *slowRouteStep, wirePerKiB, *bursting});
  constexpr uint64_t kBatch = 2000;
  int64_t sinceFirst = 0;
  for (uint64_t index = 0; index < messageCount; ++index) {
    generator.AddMessage(index, kStart + sinceFirst, sinceFirst);
    if ((index + 1) % kBatch == 0) generator.Flush(outputs);
    const bool inBurst = sinceFirst >= bursting->from && sinceFirst < bursting->until;
    sinceFirst += inBurst ? bursting->rate : *interval;
  }
  generator.Flush(outputs);
  for (latencylog::OutputFile& output : outputs) {
    latencylog::Error error = output.Flush();
    if (!error) error = output.Close();
    if (error) {
      std::fprintf(stderr, "%s\n", error.message().c_str());
      return 1;
    }
  }
  return 0;
}
