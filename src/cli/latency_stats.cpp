// latency-stats: where the time goes across a whole run. Reads summary files
// as latency-summary writes them, or folds raw logs as it does, and reports per
// stage the counts, min, mean, percentiles and max, the slowest messages, the
// missing timestamps and the two nodes' clocks; optionally against a baseline
// run, and with thresholds for CI.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/ending_signals.h"
#include "cli/error_line.h"
#include "cli/option_parser.h"
#include "cli/progress_terminal.h"
#include "latencylog/io/file_path.h"
#include "latencylog/io/output_file.h"
#include "latencylog/io/progress.h"
#include "latencylog/read/message_key.h"
#include "latencylog/stats/figures/history.h"
#include "latencylog/stats/figures/run_request.h"
#include "latencylog/stats/judge/gate.h"
#include "latencylog/stats/page/report_page.h"
#include "latencylog/stats/read/followed_run.h"
#include "latencylog/stats/read/read_run.h"
#include "latencylog/stats/read/run_report.h"
#include "latencylog/stats/read/summary_file_reader.h"
#include "latencylog/stats/report/report.h"
#include "latencylog/summary/fold.h"
#include "latencylog/text/number_format.h"

namespace {

// 1 is returned for bad input, a failed write and lack of memory alike. Run returns 3 or 4 only
// after the whole report is written, and 3 wins where one gate is crossed and another undecided.
// The -fail help text names 3 as well, so the two change together.
constexpr int kExitInput = 1;
constexpr int kExitThreshold = 3;
constexpr int kExitUndecided = 4;
// Checked while the number is still an unsigned long long, so the cast to unsigned in Interpret
// cannot cut it short. The help text of -threads repeats 1024 as words.
constexpr unsigned kMaxThreads = 1024;

// The command's progress line, once its inputs are known: every line it writes to standard error erases it first.
std::optional<latencylog::Progress> gProgress;

// Filled in two steps: the option parser writes paths and flags straight into it through pointers,
// and Interpret turns the texts of OptionTexts into the typed fields. Both are done before Run,
// which takes it as const.
struct Settings {
  std::vector<std::string> summaryPaths;
  std::vector<std::string> rawPaths;
  // Never set together with historyDir by the time Run starts, as Check refuses the pair. Either
  // one allows a relative gate.
  std::vector<std::string> baselinePaths;
  std::string historyDir;
  latencylog::ReportOptions report;
  latencylog::GroupBy by;
  std::size_t top = 10;
  bool json = false;
  std::string htmlPath;
  std::string openMetricsPath;
  std::string hdrLogPath;
  int hdrDigits = 3;
  std::optional<latencylog::Percentile> tail;  // none: -tail off
  std::vector<latencylog::Gate> gates;
  std::optional<int64_t> window;  // none: the default width
  std::string windowText;
  // Interpret replaces this 1 with the usable processors or with -threads, so it is not the number
  // a one-shot run ends up with.
  unsigned threads = 1;
  // A follow runs beside the system it measures: its snapshots take one
  // thread unless -threads says otherwise.
  unsigned snapshotThreads = 1;
  latencylog::RunLabels labels;
  // Stays at the default unless -min-change is given; 0 is a valid value and not a sign of an
  // absent one.
  double minimumChange = latencylog::kDefaultMinimumChange;  // percent
  bool follow = false;
  latencylog::FollowOptions followOptions;
  // False means that a history is judged alone, as Check refuses a command line with neither a run
  // nor a history. Figured::run is then empty, and whatever reads this run's figures has to allow
  // for it.
  bool HasRun() const { return !summaryPaths.empty() || !rawPaths.empty(); }
};

// The options' texts as given, before they are checked.
struct OptionTexts {
  // The defaults here pass through the same checks as texts the user gives. For by, unit, window
  // and threads an empty text means the option was not given, which is why main registers them
  // with Empty::kRefused.
  std::string percentiles = "50,90,99,99.9", by, top = "10", unit, window, confidence = "95", threads, hdrDigits = "3",
              tail = "99";
  // Kept in the order given; InterpretLabels and the gate loop of Interpret go through them in
  // that order, so the first bad one is the one reported.
  std::vector<std::string> fails, labels;
  std::string minimumChange;
  std::string every, grace, idle;  // of -follow
};

// The options that only a follow takes, as the command line names them.
std::vector<std::pair<std::string_view, const std::string*>> FollowTextsOf(const OptionTexts& texts) {
  // The pointers lead into `texts`, which has to outlive the result. InterpretFollowing and Check
  // both walk this list, so an option added here is parsed and also refused without -follow.
  return {{"-every", &texts.every}, {"-grace", &texts.grace}, {"-idle", &texts.idle}};
}

// A duration of -follow's: above 0, such as 2s or 500ms.
latencylog::Error InterpretFollowing(const OptionTexts& texts, latencylog::FollowOptions& options) {
  // The assignment at the end of the loop picks its field by name, and any name other than -every
  // and -grace lands in idle. A further option in FollowTextsOf therefore needs a branch of its
  // own. idle is an optional, so emplace() first makes the value that is then assigned.
  for (const auto& [option, text] : FollowTextsOf(texts)) {
    // An option not given leaves the default of FollowOptions, and for idle an empty optional,
    // which means never.
    if (text->empty()) continue;
    const std::optional<int64_t> ns = latencylog::ParseDuration(*text);
    if (!ns || *ns <= 0) {
      return latencylog::Error("malformed " + std::string(option) + " " + *text +
                               ": a duration above 0, such as 2s or 500ms");
    }
    (option == "-every" ? options.every : option == "-grace" ? options.grace : options.idle.emplace()) = *ns;
  }
  return latencylog::Error();
}

// Appends to settings.report.percentiles, which has to be empty at the start, or the percentiles
// already there would count as repeated.
latencylog::Error InterpretPercentiles(const std::string& percentiles, Settings& settings) {
  // The bound is <= so that an empty item at the end is parsed too. For "50," (size 3) the first
  // pass takes "50" and sets start to 3, and the second hands "" to ParsePercentile. For "50,90"
  // start becomes 6 after the second item, past the size of 5, and the loop ends.
  for (std::size_t start = 0; start <= percentiles.size();) {
    // find gives npos for the last item; min turns that into the end of the text, so start = comma
    // + 1 cannot wrap round to 0 and loop forever.
    const std::size_t comma = std::min(percentiles.find(',', start), percentiles.size());
    const std::optional<latencylog::Percentile> p =
        latencylog::ParsePercentile(percentiles.substr(start, comma - start));
    if (!p) {
      return latencylog::Error("malformed -percentiles " + percentiles +
                               ": each must be a number above 0 and at most 100");
    }
    const bool repeated = std::any_of(settings.report.percentiles.begin(), settings.report.percentiles.end(),
                                      [&](const latencylog::Percentile& q) { return q.text == p->text; });
    if (repeated)
      return latencylog::Error("malformed -percentiles " + percentiles + ": p" + p->text + " is given twice");
    settings.report.percentiles.push_back(*p);
    start = comma + 1;
  }
  return latencylog::Error();
}

// A label's key is one every format can carry: a label name of OpenMetrics,
// none of those the file gives its samples, none the format keeps for itself.
bool IsLabelKey(std::string_view key) {
  // The same names are spelled out in the error text of InterpretLabels, so a name added here
  // belongs there too.
  static constexpr std::string_view kTaken[] = {"message_type", "route", "stage", "quantile", "percentile", "segment"};
  // The cast matters: std::isalpha is undefined for a negative char, which is what a byte of UTF-8
  // text is where char is signed.
  const auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
  if (key.empty() || !letter(key.front()) || key.starts_with("__")) return false;
  if (!std::all_of(key.begin(), key.end(),
                   [&](char c) { return letter(c) || std::isdigit(static_cast<unsigned char>(c)); })) {
    return false;
  }
  return std::find(std::begin(kTaken), std::end(kTaken), key) == std::end(kTaken);
}

latencylog::Error InterpretLabels(const std::vector<std::string>& texts, Settings& settings) {
  for (const std::string& text : texts) {
    // Only the first = divides the text, so "commit=a=b" gives the key commit and the value a=b,
    // and "commit=" gives an empty value. Without any =, substr takes the whole text as the key,
    // and the test below refuses it by npos.
    const std::size_t equals = text.find('=');
    const std::string key = text.substr(0, equals);
    if (equals == std::string::npos || !IsLabelKey(key)) {
      return latencylog::Error("malformed -label " + text +
                               ": KEY=VALUE, the key a letter or _ then letters, digits or _ (not __ first, and "
                               "none of message_type, route, stage, quantile, percentile, segment)");
    }
    const auto given = [&](const latencylog::RunLabel& label) { return label.key == key; };
    if (std::any_of(settings.labels.begin(), settings.labels.end(), given)) {
      return latencylog::Error("malformed -label " + text + ": " + key + " is given twice");
    }
    settings.labels.push_back({key, text.substr(equals + 1)});
  }
  return latencylog::Error();
}

// Every value of the command line checked before anything is read.
latencylog::Error Interpret(const OptionTexts& texts, Settings& settings) {
  // The first problem found is returned and the settings stay half filled. That does no harm,
  // because main refuses the command line then and never calls Run.
  if (latencylog::Error error = InterpretLabels(texts.labels, settings)) return error;
  if (latencylog::Error error = InterpretFollowing(texts, settings.followOptions)) return error;
  if (!texts.minimumChange.empty()) {
    std::string_view text = texts.minimumChange;
    // Takes off one sign at most: "2%" and "2" mean the same, while "2%%" leaves "2%" for the
    // parser.
    if (text.ends_with('%')) text.remove_suffix(1);
    const std::optional<latencylog::Percentile> percent = latencylog::ParsePercentile(text);
    // ParsePercentile serves for numbers above 0, so zero is let through by its spelling: "0" and
    // "0%" pass as no least change at all. 100 is a valid percentile but not a valid change here,
    // hence the second half of the test.
    if ((!percent && text != "0") || (percent && latencylog::IsHundredPercent(*percent))) {
      return latencylog::Error("malformed -min-change " + texts.minimumChange +
                               ": a percentage from 0 and below 100, such as 2%");
    }
    // The field is in percent and PercentFraction gives a share of 1, so 2% goes through 0.02 and
    // comes back as 2.
    settings.minimumChange = percent ? latencylog::PercentFraction(*percent) * 100 : 0;
  }
  if (latencylog::Error error = InterpretPercentiles(texts.percentiles, settings)) return error;
  const std::string& by = texts.by;
  // Matched as whole texts, so "route,message_type" sets neither flag and is refused below.
  // Without -by both flags stay false and no groups are asked for.
  if (by == "message_type" || by == "message_type,route") settings.by.messageType = true;
  if (by == "route" || by == "message_type,route") settings.by.route = true;
  if (!by.empty() && !settings.by.messageType && !settings.by.route) {
    return latencylog::Error("malformed -by " + by + ": use message_type, route or message_type,route");
  }
  char* end = nullptr;
  const unsigned long long count = std::strtoull(texts.top.c_str(), &end, 10);
  // Each test catches what the others let by. An empty text leaves *end at '\0' and would count as
  // 0; strtoull accepts a minus sign and wraps the number round; a number too large comes back as
  // the greatest unsigned long long, which is above the limit.
  if (texts.top.empty() || *end != '\0' || texts.top.front() == '-' || count > 1000000) {
    return latencylog::Error("malformed -top " + texts.top + ": a whole number from 0 to 1000000");
  }
  settings.top = static_cast<std::size_t>(count);
  // The default comes first and -threads then overrides it. snapshotThreads is left at 1 here on
  // purpose, and changes only where -threads is given.
  settings.threads = latencylog::UsableProcessors();
  if (!texts.threads.empty()) {
    const unsigned long long threads = std::strtoull(texts.threads.c_str(), &end, 10);
    // front() needs a text that is not empty, which the condition around it ensures. Asking for a
    // digit there refuses the sign and the leading spaces that strtoull would accept.
    if (*end != '\0' || !std::isdigit(static_cast<unsigned char>(texts.threads.front())) || threads < 1 ||
        threads > kMaxThreads) {
      return latencylog::Error("malformed -threads " + texts.threads + ": a whole number from 1 to " +
                               latencylog::DecimalText(kMaxThreads));
    }
    settings.threads = settings.snapshotThreads = static_cast<unsigned>(threads);
  }
  // One character between '1' and '5' is the whole grammar, so subtracting '0' below gives the
  // number: '3' becomes 3. The size test comes first and guards the index.
  if (texts.hdrDigits.size() != 1 || texts.hdrDigits[0] < '1' || texts.hdrDigits[0] > '5') {
    return latencylog::Error("malformed -hdr-digits " + texts.hdrDigits + ": a whole number from 1 to 5");
  }
  settings.hdrDigits = texts.hdrDigits[0] - '0';
  if (texts.tail != "off") {
    settings.tail = latencylog::ParsePercentile(texts.tail);
    // No value lies above the 100th percentile, so a tail from there would be empty; hence 100 is
    // refused here, though -percentiles takes it.
    if (!settings.tail || latencylog::IsHundredPercent(*settings.tail)) {
      return latencylog::Error("malformed -tail " + texts.tail + ": a percentile above 0 and below 100, or off");
    }
  }
  if (!texts.unit.empty()) {
    settings.report.unit = latencylog::ParseDurationUnit(texts.unit);
    if (!settings.report.unit) return latencylog::Error("malformed -unit " + texts.unit + ": use ns, us, ms or s");
  }
  // With off, no confidence is parsed. FigureHistoryOf dereferences report.confidence without a
  // test, and relies on Check having refused -history together with -confidence off before this
  // function runs.
  if (texts.confidence != "off") {
    settings.report.confidence = latencylog::ParseConfidence(texts.confidence);
    if (!settings.report.confidence) {
      return latencylog::Error("malformed -confidence " + texts.confidence +
                               ": a percentage above 50 and below 100, or off");
    }
  }
  if (!texts.window.empty()) {
    // The text is kept beside the parsed width because RunRequest carries both. Without -window
    // the width stays empty, which stands for the default.
    settings.window = latencylog::ParseWindowWidth(texts.window);
    settings.windowText = texts.window;
    if (!settings.window) {
      return latencylog::Error("malformed -window " + texts.window + ": " +
                               latencylog::WindowWidthProblem(texts.window));
    }
  }
  for (const std::string& fail : texts.fails) {
    latencylog::Gate gate;
    if (latencylog::Error error = latencylog::ParseGate(fail, &gate)) return error;
    // These three tests uphold what Run assumes when it judges. A relative gate has a baseline or
    // a history to be held against; one held against a history names a figure the history follows;
    // and an absolute gate has a run. Without the last, Run would dereference a null run in a
    // history-only report.
    if (gate.relative && settings.baselinePaths.empty() && settings.historyDir.empty()) {
      return latencylog::Error("-fail " + fail +
                               " is relative: give the earlier run with -baseline, or earlier runs with -history");
    }
    if (!settings.historyDir.empty() && gate.relative && !latencylog::HistoryFigureOf(gate.statistic)) {
      return latencylog::Error("-fail " + fail +
                               " is relative to a history, which follows p50, p90, p99, p99.9 and mean");
    }
    if (!settings.historyDir.empty() && !gate.relative && !settings.HasRun()) {
      return latencylog::Error("-fail " + fail + " judges this run: give its summary files after the options");
    }
    settings.gates.push_back(std::move(gate));
  }
  return latencylog::Error();
}

// The summaries of raw logs folded as latency-summary folds them, each handed to a visitor in order.
using SummaryVisit = std::function<latencylog::Error(const latencylog::Summary&)>;
using Summaries = std::function<latencylog::Error(const SummaryVisit&)>;

// Those of the raw logs at `paths`, read whole.
Summaries SummariesOfRawLogs(const std::vector<std::string>& paths) {
  // Holds a reference to `paths` and not a copy, so the vector must outlive the function returned;
  // Run passes the field of its settings. gProgress must also be set before the call, as it is
  // dereferenced here.
  return [&paths](const SummaryVisit& visit) {
    // Folded anew at each call and freed when it returns, so the messages of the raw logs are held
    // only while they are visited.
    latencylog::FoldedMessages summaries;
    if (latencylog::Error error = latencylog::SummarizeEvents(paths, &*gProgress, &summaries)) return error;
    return latencylog::ForEachSummary(summaries, visit);
  };
}

// The records of summary files, or of raw logs' `summaries`; `names` are the summary files' as the run speaks of them.
latencylog::Error AddRecords(const std::vector<std::string>& summaryPaths, const std::vector<std::string>& names,
                             const Summaries* summaries, const latencylog::Workers& workers,
                             latencylog::RunStatsBuilder& builder) {
  // A null `summaries` is what tells a run of summary files from one of raw logs. `names` matters
  // only on this path; a fault in a folded message is named by its key below instead.
  if (!summaries) return latencylog::ReadSummaryFiles(summaryPaths, names, workers, builder, &*gProgress);
  return (*summaries)([&builder](const latencylog::Summary& summary) {
    const latencylog::Error fault = builder.Add(latencylog::RecordOf(summary));
    // An Error tests true when it holds a problem, so this returns the success, and only a real
    // fault goes on to have the message's name put before it.
    if (!fault) return fault;
    return latencylog::Error("fold raw logs: message " + latencylog::MessageName(latencylog::KeyOf(summary)) + ": " +
                             fault.text());
  });
}

// What every run of this command line is gathered for.
latencylog::RunRequest RunRequestOf(const Settings& settings) {
  // Gather builds this for this run and for the baseline alike, so both are grouped, windowed and
  // cut into percentiles the same way and their figures can be compared.
  latencylog::RunRequest request;
  request.by = settings.by;
  request.top = settings.top;
  request.percentiles = settings.report.percentiles;
  request.confidence = settings.report.confidence;
  request.page = !settings.htmlPath.empty();
  // Without -hdr-log the digits are 0, whatever -hdr-digits says, so that option has no effect by
  // itself.
  request.histogramDigits = settings.hdrLogPath.empty() ? 0 : settings.hdrDigits;
  request.tail = settings.tail;
  request.window = settings.window;
  request.windowText = settings.windowText;
  // A gate with a window, such as end_to_end.p99/1s>5ms, marks its stage as one judged window by
  // window. end_to_end.p99>5ms has none and leaves the map alone.
  for (const latencylog::Gate& gate : settings.gates) {
    if (gate.window) request.gatedStages[gate.stage] = true;
  }
  return request;
}

// The statistics of one run: of the summary files at `summaryPaths`, or of the raw logs at `rawPaths` folded into
// `summaries`.
latencylog::Error Gather(const std::vector<std::string>& summaryPaths, const std::vector<std::string>& rawPaths,
                         const Summaries* summaries, const Settings& settings, latencylog::RunRole role,
                         std::string_view which, latencylog::RunStats& run) {
  // A run of raw logs is known by its paths as they were given, and one of summary files by what
  // NameOf makes of each path, in the same order as the paths.
  std::vector<std::string> names = rawPaths;
  if (rawPaths.empty()) {
    for (const std::string& path : summaryPaths) names.emplace_back(latencylog::SummaryFileReader::NameOf(path));
  }
  const latencylog::RunRequest request = RunRequestOf(settings);
  latencylog::RunStatsBuilder builder = latencylog::BuilderFor(request, role);
  // The same workers read the files and then finish the figures, so they have to live until
  // FinishGathering returns.
  const latencylog::Workers workers(settings.threads);
  // Comes before the return below, which moves both the builder and the names away.
  if (latencylog::Error error = AddRecords(summaryPaths, names, summaries, workers, builder)) return error;
  return latencylog::FinishGathering(std::move(builder), std::move(names), request, role, which, workers, run);
}

// Exits the process and never returns, so callers go straight on after it without a return.
// std::exit does not run the destructors of the callers' locals. The progress line is tested first
// because Run can fail before it has set one up.
[[noreturn]] void FailInput(const latencylog::Error& error) {
  if (gProgress) gProgress->Erase();
  cli::PrintErrorLine("latency-stats: " + error.text());
  std::exit(kExitInput);
}

// This run's figures and the baseline's, each where given.
struct Figured {
  // Both are empty for a history alone, and `baseline` is set only beside `run`.
  std::optional<latencylog::RunFigures> run, baseline;
};

// `summaries`: this run's, where it is of raw logs.
Figured FigureRuns(const Settings& settings, const Summaries* summaries) {
  Figured figured;
  if (!settings.HasRun()) return figured;
  // Both runs are gathered before either is figured, because the figures of this run also draw on
  // the statistics of the baseline.
  latencylog::RunStats run, baselineRun;
  if (latencylog::Error error = Gather(settings.summaryPaths, settings.rawPaths, summaries, settings,
                                       latencylog::RunRole::kJudged, "this run", run)) {
    FailInput(error);
  }
  const bool hasBaseline = !settings.baselinePaths.empty();
  if (hasBaseline) {
    if (latencylog::Error error = Gather(settings.baselinePaths, {}, nullptr, settings, latencylog::RunRole::kBaseline,
                                         "the baseline", baselineRun)) {
      FailInput(error);
    }
  }
  latencylog::FigureRequest request;
  // Unlike the RunRequest, which says what to gather, this says which figures to work out of it,
  // so that costly ones are left out when no output or gate shows them.
  request.percentiles = settings.report.percentiles;
  request.confidence = settings.report.confidence;
  request.page = !settings.htmlPath.empty();
  request.sums = !settings.openMetricsPath.empty();
  // The table shows an interval only on a row of its own, and a change's only by its parentheses; the
  // page only on the spectra of the groups it draws. A history judges this run by them.
  request.intervals = settings.json || settings.report.intervals || hasBaseline || !settings.historyDir.empty();
  // Each gate adds what it needs to be judged, so a gate on a figure that the report itself does
  // not show can still be evaluated.
  for (const latencylog::Gate& gate : settings.gates) latencylog::AskFor(gate, request);
  // This has to come before the baseline is figured: it reads baselineRun through the pointer, and
  // the later call moves baselineRun away.
  figured.run = latencylog::FigureRun(std::move(run), hasBaseline ? &baselineRun : nullptr, request);
  figured.run->labels = settings.labels;
  if (hasBaseline) {
    request.windows.clear();  // the baseline's windows are not judged
    // The page is written from this run's figures; WriteFiles is not given the baseline's.
    request.page = false;
    figured.baseline = latencylog::FigureRun(std::move(baselineRun), nullptr, request);
  }
  return figured;
}

// The earlier runs' reports, then this run where given.
std::optional<latencylog::HistoryFigures> FigureHistoryOf(const Settings& settings,
                                                          const std::optional<latencylog::RunFigures>& run) {
  // Returns none and not an empty history, so Run can tell from the optional alone which judge a
  // relative gate goes to and whether to write a history table.
  if (settings.historyDir.empty()) return std::nullopt;
  std::vector<latencylog::RunPoints> runs;
  if (latencylog::Error error = latencylog::ReadRunReports(settings.historyDir, runs)) FailInput(error);
  // Must follow the reading of the reports, so that this run stands last, after the earlier ones.
  // Without it the history is judged on its reports alone.
  if (run) runs.push_back(latencylog::PointsOf(*run));
  if (runs.empty()) {
    FailInput(latencylog::Error("history " + settings.historyDir +
                                " holds no report (a file ending in .json), and no summary files were given"));
  }
  latencylog::HistoryFigures history =
      latencylog::FigureHistory(std::move(runs), *settings.report.confidence, settings.minimumChange);
  for (const latencylog::RepeatedRun& repeated : history.repeated) {
    if (gProgress) gProgress->Erase();
    cli::PrintErrorLine("latency-stats: " + repeated.dropped + " is the same run as " + repeated.kept +
                        " (one start, the same figures): counted once");
  }
  return history;
}

// The outputs named on the command line, as their options name them.
std::vector<std::pair<std::string, const std::string*>> OutputsOf(const Settings& settings) {
  // The pointers lead into `settings`, which must outlive the result. Both CheckOutputsApart and
  // the checks at the start of Run go by this list, so a new output file has to be added here to
  // be held apart from the inputs and the other outputs.
  std::vector<std::pair<std::string, const std::string*>> outputs;
  for (const auto& [option, path] :
       {std::pair{"-html", &settings.htmlPath}, std::pair{"-openmetrics", &settings.openMetricsPath},
        std::pair{"-hdr-log", &settings.hdrLogPath}}) {
    if (!path->empty()) outputs.emplace_back(option, path);
  }
  return outputs;
}

// The files of the report, each replaced whole.
void WriteFiles(const Settings& settings, const latencylog::RunFigures* run, const latencylog::HistoryFigures* history,
                const latencylog::ReportOptions& report, const latencylog::Process& process) {
  // The page is the one file that can be written with a null `run`, from a history alone. The
  // other two dereference it, which holds because Check refuses -openmetrics and -hdr-log without
  // a run. The first failure exits, and files written before it stay replaced.
  if (!settings.htmlPath.empty()) {
    if (latencylog::Error error = latencylog::WriteReportHTML(settings.htmlPath, run, history, report, process)) {
      FailInput(error);
    }
  }
  if (!settings.openMetricsPath.empty()) {
    if (latencylog::Error error = latencylog::WriteReportOpenMetrics(settings.openMetricsPath, *run, process)) {
      FailInput(error);
    }
  }
  if (!settings.hdrLogPath.empty()) {
    if (latencylog::Error error = latencylog::WriteReportHdrLog(settings.hdrLogPath, *run, process)) FailInput(error);
  }
}

// A failed write fails the run rather than leave a report cut short behind a success.
constexpr latencylog::OutputFileWording kStandardOutput = {
    .createDir = "", .open = "", .write = "write standard output", .flush = "write standard output", .close = ""};

// A snapshot on a terminal is drawn over the last, from the screen's top, as top draws.
constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";

// A follow's snapshots while its logs are written, each figured as a run of the
// messages settled so far and written over the last; then all its messages.
latencylog::FoldedMessages Follow(const Settings& settings, const latencylog::Process& process) {
  latencylog::MessageFold fold;
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  const auto tell = [](const std::string& line) { cli::PrintErrorLine("latency-stats: " + line); };
  // A copy that differs in its threads alone: snapshots use snapshotThreads, while the final
  // report, figured in Run after the follow has ended, uses the full number.
  Settings snapshots = settings;
  snapshots.threads = settings.snapshotThreads;
  const auto snapshot = [&](latencylog::SettledMessages& settled) {
    // Hands the settled messages over in the same shape as a fold of raw logs, so FigureRuns works
    // on a snapshot exactly as on a finished run. It refers to `settled` and is used up before the
    // snapshot returns.
    const Summaries summaries = [&settled](const SummaryVisit& visit) { return settled.ForEach(visit); };
    const Figured figured = FigureRuns(snapshots, &summaries);
    // The live state goes into a copy, so the final report, made from settings.report, does not
    // claim to be a snapshot.
    latencylog::ReportOptions report = settings.report;
    report.live = latencylog::LiveState{settled.takenNs(), settled.settled(), settled.waiting(), settled.intervalNs()};
    // figured.run is always set here, since Check demands -input with -follow and so HasRun is
    // true. There is no history to pass, as -follow is refused with one.
    WriteFiles(settings, &*figured.run, nullptr, report, process);
    // Into a pipe or a file only the final report is written; the snapshots then show in the
    // output files alone.
    if (terminal) {
      latencylog::OutputStream out(STDOUT_FILENO, kStandardOutput);
      out += kClearScreen;
      out += latencylog::LiveText(*report.live) + "\n\n";
      latencylog::WriteReportTable(*figured.run, nullptr, settings.report, out);
      if (latencylog::Error error = out.Flush()) FailInput(error);
    }
    return latencylog::Error();
  };
  // EndOnSignals replaces only the handler that CatchEndingSignals installs, so Run has to have
  // called the latter first. A first signal then ends the follow and lets the final report be
  // made; one after it removes the temporaries and ends the process.
  if (latencylog::Error error = latencylog::FollowRawLogs(settings.rawPaths, settings.followOptions,
                                                          &cli::EndOnSignals(), tell, snapshot, fold)) {
    FailInput(error);
  }
  if (terminal) {
    latencylog::OutputStream out(STDOUT_FILENO, kStandardOutput);
    out += kClearScreen;  // for the final report
    if (latencylog::Error error = out.Flush()) FailInput(error);
  }
  // Uses the fold up, so this must be the last use of it. Unlike a snapshot, the result does not
  // stop at the settled messages.
  return std::move(fold).Finish();
}

// The order matters: outputs are checked against inputs before any file is written, gates are
// judged before the files and the report, and the gates' lines and the exit code come last, once
// the report is known to be out.
int Run(const Settings& settings) {
  // Closed, its descriptor would be the next file opened, and the report would go into the -html page.
  if (::fcntl(STDOUT_FILENO, F_GETFD) < 0) FailInput(latencylog::Error::FromErrno(errno, "write standard output"));
  // Writing the page over a file it is made from would destroy that run's data.
  std::vector<std::string> inputs = settings.summaryPaths;
  // All three lists count as inputs, as writing over a baseline or a raw log would destroy data
  // just as writing over a summary file would.
  inputs.insert(inputs.end(), settings.rawPaths.begin(), settings.rawPaths.end());
  inputs.insert(inputs.end(), settings.baselinePaths.begin(), settings.baselinePaths.end());
  for (const auto& [option, path] : OutputsOf(settings)) {
    const std::string what = option == "-html" ? " page " : " file ";
    // Compares files and not spellings, so an output given as ./run.json is still caught where the
    // input is run.json.
    if (latencylog::IsSameFileAsAny(*path, inputs)) {
      FailInput(latencylog::Error(option + what + *path + " is also an input; choose another " + option));
    }
    // The next -history would read it as a run's report, or find the report it replaced gone.
    if (!settings.historyDir.empty() && latencylog::IsReportName(latencylog::FileNameOf(*path)) &&
        latencylog::IsInFolder(*path, settings.historyDir)) {
      FailInput(latencylog::Error(option + what + *path + " is in history " + settings.historyDir +
                                  ", which reads a file ending in .json as a run's report; choose another " + option));
    }
  }
  // A follow's inputs have no size to read towards.
  gProgress.emplace(inputs, settings.follow ? nullptr : cli::StandardErrorTerminal());
  // The ending signals are caught before anything is written, so an interrupted run leaves no
  // temporary file behind. It points at gProgress, which therefore must be set before this line
  // and not replaced after it.
  const latencylog::Process process{&*gProgress, &cli::CatchEndingSignals()};
  std::optional<Summaries> summaries;
  // Declared outside the branch because the function stored in `summaries` refers to it and is
  // called later, in FigureRuns.
  latencylog::FoldedMessages followed;
  if (settings.follow) {
    followed = Follow(settings, process);
    // Freed once gathered, as a one-shot run frees its fold.
    summaries = [&followed](const SummaryVisit& visit) {
      // Takes the messages away, so this function yields them once and a second call would not
      // find them again. FigureRuns calls it once, for this run; the baseline is gathered with
      // null.
      const latencylog::FoldedMessages all = std::move(followed);
      return latencylog::ForEachSummary(all, visit);
    };
  } else if (!settings.rawPaths.empty()) {
    summaries = SummariesOfRawLogs(settings.rawPaths);
  }
  const Figured figured = FigureRuns(settings, summaries ? &*summaries : nullptr);
  const std::optional<latencylog::HistoryFigures> history = FigureHistoryOf(settings, figured.run);
  // These point into `figured`, which lives to the end of the function. A null `run` stands for a
  // history alone.
  const latencylog::RunFigures* run = figured.run ? &*figured.run : nullptr;
  const latencylog::RunFigures* baseline = figured.baseline ? &*figured.baseline : nullptr;

  latencylog::GateOutcomes outcomes;
  std::vector<std::string> lines;
  for (const latencylog::Gate& gate : settings.gates) {
    using Verdict = latencylog::GateResult::Verdict;
    // With a history a relative gate is judged against its level, and otherwise against the
    // baseline figured with the run. An absolute gate goes to EvaluateGate in both cases.
    // Dereferencing `run` relies on Interpret having refused each gate that would need a run where
    // there is none.
    const latencylog::GateResult result = history && gate.relative ? latencylog::EvaluateHistoryGate(gate, *history)
                                                                   : latencylog::EvaluateGate(gate, *run);
    // A gate that held leaves no trace in the outcomes or on standard error. The lines of the
    // others are kept back until the report is written, so they follow it and do not run into it.
    if (result.verdict == Verdict::kHeld) continue;
    (result.verdict == Verdict::kCrossed ? outcomes.failed : outcomes.undecided).push_back(gate.text);
    lines.push_back(result.line);
  }
  // Comes after the judging yet does not depend on it: a crossed gate still leaves its files
  // behind, so a failed CI job has a report to look at.
  WriteFiles(settings, run, history ? &*history : nullptr, settings.report, process);
  latencylog::OutputStream out(STDOUT_FILENO, kStandardOutput);
  gProgress->Erase();  // a terminal may show both streams on one screen
  if (settings.json) {
    latencylog::WriteReportJSON(run, baseline, history ? &*history : nullptr, settings.report, outcomes, out);
  } else {
    if (run) latencylog::WriteReportTable(*run, baseline, settings.report, out);
    if (history) latencylog::WriteHistoryTable(*history, settings.report, out);
  }
  // A failed write exits with 1 here, before the gates' exit codes are reached, so 3 or 4 implies
  // a complete report.
  if (latencylog::Error error = out.Flush()) FailInput(error);
  // Some file systems report a failed write only on closing, so the close is checked as well.
  // Nothing may be written to standard output after it.
  if (std::fclose(stdout) != 0) FailInput(latencylog::Error::FromErrno(errno, "write standard output"));
  for (const std::string& line : lines) cli::PrintErrorLine(line);
  // A crossed threshold outranks an undecided one: one gate of each kind gives 3, an undecided one
  // alone gives 4, and 0 means that every gate held.
  if (!outcomes.failed.empty()) return kExitThreshold;
  return outcomes.undecided.empty() ? EXIT_SUCCESS : kExitUndecided;
}

// Two outputs on one file would leave only the last one written, and an output
// over standard output's file would unlink the report being written to it.
latencylog::Error CheckOutputsApart(const Settings& settings) {
  std::vector<std::pair<std::string, latencylog::FileIdentity>> files;
  // Only where standard output is a regular file does it join the list; a terminal or a pipe has
  // no file that an output could replace.
  if (const auto out = latencylog::IdentityOfRegularFile(STDOUT_FILENO)) files.emplace_back("standard output", *out);
  for (const auto& [option, path] : OutputsOf(settings)) {
    const latencylog::FileIdentity identity = latencylog::IdentityOf(*path);
    // Each output is compared with those before it, which covers every pair once. With -html
    // r.html -openmetrics ./r.html the second is refused as the same file as "-html r.html".
    for (const auto& [other, file] : files) {
      if (file == identity) {
        return latencylog::Error(option + " " + *path + " is the same file as " + other +
                                 ": give each output a file of its own");
      }
    }
    files.emplace_back(option + " " + *path, identity);
  }
  return latencylog::Error();
}

// What the command line asks for, or what is wrong with it.
latencylog::Error Check(const cli::OptionSet& options, const std::vector<std::string_view>& leftover,
                        const OptionTexts& texts, Settings& settings) {
  // Has to come first, as HasRun and the rules below read summaryPaths. The rules between options
  // come before Interpret, which relies on some of them and looks only at the values.
  settings.summaryPaths.assign(leftover.begin(), leftover.end());
  const auto late =
      std::find_if(leftover.begin(), leftover.end(), [&](std::string_view arg) { return options.IsOption(arg); });
  // Parsing stops at the first file; an option after it would be read as a file name.
  if (late != leftover.end()) {
    return latencylog::Error("option " + std::string(*late) + " after the summary files: give options first");
  }
  if (!settings.summaryPaths.empty() && !settings.rawPaths.empty()) {
    return latencylog::Error("give summary files or -input raw logs, not both");
  }
  for (const auto& [option, text] : FollowTextsOf(texts)) {
    if (!settings.follow && !text->empty()) {
      return latencylog::Error(std::string(option) + " is of -follow: give -follow to watch raw logs as they grow");
    }
  }
  if (settings.follow) {
    if (settings.rawPaths.empty()) {
      return latencylog::Error(
          "-follow reads raw logs as they are written: give them with -input (a summary file is written whole, at the "
          "end of latency-summary)");
    }
    if (!settings.historyDir.empty() || !settings.baselinePaths.empty()) {
      return latencylog::Error(
          "-follow does not yet judge against -history or -baseline: give its final -json report to them afterwards");
    }
  }
  // A history may stand alone, but a baseline may not: without a run there is nothing to compare
  // it with, and this test refuses it.
  if (!settings.HasRun() && settings.historyDir.empty()) {
    return latencylog::Error("at least one summary file, or -input with a raw log, is required");
  }
  if (!settings.historyDir.empty() && !settings.baselinePaths.empty()) {
    return latencylog::Error("give -baseline or -history, not both: a history judges this run by its own levels");
  }
  if (!settings.HasRun() && !texts.labels.empty()) {
    return latencylog::Error("-label names this run: give its summary files after the options");
  }
  // -html is not among these, as a page can be made from a history alone.
  for (const auto& [path, option] :
       {std::pair{&settings.openMetricsPath, "-openmetrics"}, std::pair{&settings.hdrLogPath, "-hdr-log"}}) {
    if (!settings.HasRun() && !path->empty()) {
      return latencylog::Error(std::string(option) +
                               " writes this run's figures: give its summary files after the options");
    }
  }
  if (settings.historyDir.empty() && !texts.minimumChange.empty()) {
    return latencylog::Error("-min-change is the least change a history reports: give earlier runs with -history");
  }
  if (!settings.historyDir.empty() && texts.confidence == "off") {
    return latencylog::Error("-history needs a confidence: a change is told from the runs' scatter at one");
  }
  std::vector<std::string> summaries = settings.summaryPaths;
  summaries.insert(summaries.end(), settings.baselinePaths.begin(), settings.baselinePaths.end());
  // Counted over both lists together, since the first reader would use up the stream and leave
  // nothing for the second, be it a summary file or a baseline.
  if (std::count(summaries.begin(), summaries.end(), latencylog::SummaryFileReader::kStandardInputPath) > 1) {
    return latencylog::Error("standard input (-) can be read once: give it as one summary file or one -baseline");
  }
  for (const auto& [paths, which] :
       {std::pair{&settings.summaryPaths, "summary file "}, std::pair{&settings.baselinePaths, "-baseline "}}) {
    // Standard input is no file to compare, and is refused twice above.
    std::vector<std::string> files = *paths;
    // Taken out of a copy, so the path still stands in the settings to be read. The positions
    // found below are therefore positions in `files` and not in `*paths`.
    std::erase(files, latencylog::SummaryFileReader::kStandardInputPath);
    // Each list is checked by itself, so one file may be both a summary file and a baseline, which
    // compares a run with itself. Twice within one list would count its messages double.
    if (const auto twice = latencylog::FindSameFileTwice(files)) {
      return latencylog::Error(which + files[twice->first] + " is the same file as " + files[twice->second] +
                               ": give each file once, or its messages count twice");
    }
  }
  if (latencylog::Error error = CheckOutputsApart(settings)) return error;
  return Interpret(texts, settings);
}

}  // namespace

// Options are registered with pointers into these locals, so parsing fills them in place. Parsing,
// -version, Check and Run follow in that order, each able to end the command.
int main(int argc, char** argv) {
  Settings settings;
  OptionTexts texts;
  bool version = false;
  cli::OptionSet options;
  options.AddStringList("input", &settings.rawPaths,
                        "raw latency JSONL file to fold in memory instead of summary files; repeatable");
  options.AddString("percentiles", &texts.percentiles, "comma-separated percentiles, each above 0 and at most 100");
  options.AddString("by", &texts.by, "also report per group: message_type, route or message_type,route",
                    cli::OptionSet::Empty::kRefused);
  options.AddString("top", &texts.top, "how many of the slowest messages to list; 0 lists none");
  options.AddString("unit", &texts.unit,
                    "one unit for every duration of the table: ns, us, ms or s (default: the unit that fits)",
                    cli::OptionSet::Empty::kRefused);
  options.AddFlag("json", &settings.json, "write the report as one JSON document instead of the table");
  options.AddString("html", &settings.htmlPath, "also write the run report as a self-contained HTML page to this file",
                    cli::OptionSet::Empty::kRefused);
  options.AddString("openmetrics", &settings.openMetricsPath,
                    "also write the run's figures in the OpenMetrics text format to this file, for dashboards",
                    cli::OptionSet::Empty::kRefused);
  options.AddString("hdr-log", &settings.hdrLogPath,
                    "also write each window's histogram of each stage as an HdrHistogram interval log to this file",
                    cli::OptionSet::Empty::kRefused);
  options.AddString("tail", &texts.tail,
                    "explain each stage's values above this percentile, above 0 and below 100: which message types, "
                    "routes, sizes, windows and loads they hold more of than chance would; off to skip",
                    cli::OptionSet::Empty::kRefused);
  // Registered without Empty::kRefused, as are -percentiles, -top and -confidence, so an empty
  // value is left to Interpret; here its size test refuses it.
  options.AddString("hdr-digits", &texts.hdrDigits,
                    "significant decimal digits of the -hdr-log histograms, from 1 to 5");
  options.AddString("window", &texts.window,
                    "width of the windows of the series over time, e.g. 100ms or 1s (default: at most 120 windows)",
                    cli::OptionSet::Empty::kRefused);
  options.AddStringList("baseline", &settings.baselinePaths,
                        "summary file of an earlier run to compare with; repeatable");
  options.AddString("history", &settings.historyDir,
                    "folder of earlier runs' -json reports: where each stage's figures changed over the runs, and "
                    "this run (the summary files', or else the newest report) against its level",
                    cli::OptionSet::Empty::kRefused);
  options.AddString("min-change", &texts.minimumChange,
                    "the least change a history reports, in percent of the level before: one whose interval does not "
                    "lie wholly beyond it is none (default 2%)",
                    cli::OptionSet::Empty::kRefused);
  options.AddStringList("label", &texts.labels,
                        "KEY=VALUE that this run is known by, e.g. commit=3f2a1c9: in the JSON report, the history, "
                        "and on every OpenMetrics sample; repeatable");
  options.AddStringList("fail", &texts.fails,
                        "exit 3 when a threshold is crossed, e.g. end_to_end.p99>5ms, a_queue.p50>+10% or "
                        "end_to_end.p99/1s>5ms; repeatable");
  options.AddFlag("intervals", &settings.report.intervals,
                  "also give each percentile's interval in the table, on a row under its stage");
  options.AddString(
      "confidence", &texts.confidence,
      "confidence in percent of the percentiles' intervals, which gates and comparisons judge; off for points");
  options.AddString("threads", &texts.threads,
                    "how many threads, from 1 to 1024, read summary files and work out the figures (default: one per "
                    "processor this process may use); the report is the same whatever the number",
                    cli::OptionSet::Empty::kRefused);
  options.AddFlag("follow", &settings.follow,
                  "follow the -input raw logs while they are written: the -html page, -openmetrics file and -hdr-log "
                  "replaced by a snapshot of the settled messages every -every, until the logs end, -idle, or SIGINT, "
                  "SIGTERM or SIGHUP; then the report of the whole run");
  options.AddString("every", &texts.every, "with -follow, the time between snapshots (default 2s)",
                    cli::OptionSet::Empty::kRefused);
  options.AddString("grace", &texts.grace,
                    "with -follow, how much older than the newest timestamp read a message's earliest may be before "
                    "a snapshot counts it without all its timestamps (default 5s)",
                    cli::OptionSet::Empty::kRefused);
  options.AddString("idle", &texts.idle, "with -follow, end once no log has grown for this long (default: never)",
                    cli::OptionSet::Empty::kRefused);
  options.AddFlag("version", &version, "print the version and exit");

  std::vector<std::string_view> leftover;
  // A status means that parsing has already settled how the command ends, so it is returned before
  // the half-filled settings are looked at.
  if (const std::optional<int> status = options.ParseCommandLine(argc, argv, &leftover)) return *status;
  // Comes before Check, which would otherwise ask for a summary file where only the version is
  // wanted.
  if (version) {
    std::printf("latency-stats %s\n", LATENCY_SUMMARY_VERSION);
    return EXIT_SUCCESS;
  }
  if (latencylog::Error problem = Check(options, leftover, texts, settings)) return options.Refuse(problem.text());
  try {
    return Run(settings);
  } catch (const std::bad_alloc&) {
    // The progress line may still be on the terminal, and it may not be set up yet if memory ran
    // out early in Run; hence the test.
    if (gProgress) gProgress->Erase();
    cli::PrintErrorLine("latency-stats: out of memory");
    return kExitInput;
  }
}
