// Runs the built executable the way a user does and checks exit status, log
// lines and the exact bytes of what it leaves on disk.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run_tool.h"
#include "temp_dir.h"

namespace {

using Lines = std::vector<std::string>;

// Both directories come from the build. The tool runs inside a temporary directory, so these must
// be absolute for the paths handed to it to resolve.
const std::string kExamples = EXAMPLES_DIR;
const std::string kGolden = GOLDEN_DIR;

// The exact option listing, headed by the path the program was started with. A change to an
// option's help text or default must be repeated here.
std::string Usage() {
  return std::string("Usage of ") + LATENCY_SUMMARY_PATH +
         ":\n"
         "  -input value\n"
         "    \traw latency JSONL file path; can be provided multiple times\n"
         "  -output string\n"
         "    \toutput JSONL file for summarized latency metrics (default \"latency-summary.jsonl\")\n";
}

// Gives -input in two spellings and an output directory that does not exist yet, so the tool has
// to create both levels of it. The chart's path is the summary's with .jsonl replaced by .html.
TEST(EndToEnd, SummarisesTheExamples) {
  TempDir dir;
  const ToolRun run =
      RunTool(dir.path(), {"-input", kExamples + "/node-a.jsonl", "--input=" + kExamples + "/node-b.jsonl", "-output",
                           "out/run/summary.jsonl"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(LogMessages(run.err), (Lines{"wrote 6 summarized message records to out/run/summary.jsonl",
                                         "wrote simple latency chart to out/run/summary.html"}));
  EXPECT_EQ(ReadFile(dir.Join("out/run/summary.jsonl")), ReadFile(kGolden + "/examples-summary.jsonl"));
  EXPECT_EQ(ReadFile(dir.Join("out/run/summary.html")), ReadFile(kGolden + "/examples-chart.html"));
}

TEST(EndToEnd, ARunAgainWritesNewOutputsWhereLinksPointWithTheOldPermissions) {
  TempDir dir;
  // Two kinds of link are set up: summary.jsonl is a symbolic link to a file with mode 0600, and
  // the old chart has a second name through a hard link.
  ASSERT_EQ(::mkdir(dir.Join("data").c_str(), 0755), 0);
  dir.Write("data/summary.jsonl", "previous run");
  ASSERT_EQ(::chmod(dir.Join("data/summary.jsonl").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("data/summary.jsonl", dir.Join("summary.jsonl").c_str()), 0);
  dir.Write("summary.html", "previous chart");
  ASSERT_EQ(::link(dir.Join("summary.html").c_str(), dir.Join("old-chart.html").c_str()), 0);
  const ToolRun run = RunTool(dir.path(), {"-input", kExamples + "/node-a.jsonl", "-input", kExamples + "/node-b.jsonl",
                                           "-output", "summary.jsonl"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  struct stat info;
  // lstat looks at the link itself and the stat below follows it. Together they show that the link
  // survived and that its target, not the link, was replaced.
  ASSERT_EQ(::lstat(dir.Join("summary.jsonl").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(::stat(dir.Join("data/summary.jsonl").c_str(), &info), 0);
  // The old file's private mode must carry over; a newly created file would otherwise take its
  // mode from the creation flags and the umask.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(dir.Join("data/summary.jsonl")), ReadFile(kGolden + "/examples-summary.jsonl"));
  EXPECT_EQ(ReadFile(dir.Join("summary.html")), ReadFile(kGolden + "/examples-chart.html"));
  // A new file, not the old one written over: another name of the old one keeps it.
  EXPECT_EQ(ReadFile(dir.Join("old-chart.html")), "previous chart");
}

// The listing is the same one a bad command line prints, but asked for it is a success, with
// status 0 and no problem line before it.
TEST(EndToEnd, HelpGoesToStandardErrorAndSucceeds) {
  TempDir dir;
  for (const char* help : {"-h", "-help", "--help"}) {
    const ToolRun run = RunTool(dir.path(), {help});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, Usage());
  }
}

TEST(EndToEnd, BadCommandLinesExitWithStatusTwo) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  const Case cases[] = {
      {{"-bogus"}, "undefined option: -bogus"},
      {{"-input", "a.jsonl", "-output"}, "option needs a value: -output"},
      {{"---input", "a.jsonl"}, "malformed option: ---input"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool(dir.path(), c.args);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.err, c.problem + "\n" + Usage());
    // None of these cases gets as far as naming a usable output, so a file under the default name
    // would mean that the tool went on after the problem.
    EXPECT_FALSE(FileExists(dir.Join("latency-summary.jsonl")));
  }
}

TEST(EndToEnd, InputsWithoutBusinessEventsGiveAnEmptySummary) {
  TempDir dir;
  // Both lines are valid input: an object with an event that is not summarized, and a null. They
  // are skipped, not refused, unlike the array in the fault table's bad.jsonl.
  dir.Write("other.jsonl", "{\"event\":\"NODE_START\"}\nnull\n");
  const ToolRun run = RunTool(dir.path(), {"-input", "other.jsonl"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(LogMessages(run.err), (Lines{"wrote 0 summarized message records to latency-summary.jsonl",
                                         "wrote simple latency chart to latency-summary.html"}));
  // An empty string means that the file was written with no lines; had it not been written,
  // ReadFile would give "<missing>".
  EXPECT_EQ(ReadFile(dir.Join("latency-summary.jsonl")), "");
  EXPECT_NE(ReadFile(dir.Join("latency-summary.html")).find("No summarized messages were available"),
            std::string::npos);
}

// Nothing follows the "--", so the run goes ahead; the fault table has the case where an argument
// follows and is refused. The single event has no timestamp and still counts as one message.
TEST(EndToEnd, ALoneDoubleDashEndsTheOptions) {
  TempDir dir;
  dir.Write("a.jsonl", "{\"event\":\"A_TX_SCHED\",\"message_id\":1}\n");
  const ToolRun run = RunTool(dir.path(), {"-input=a.jsonl", "--"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(LogMessages(run.err)[0], "wrote 1 summarized message records to latency-summary.jsonl");
}

// What the tool does in every hostile situation we know of: one time-stamped
// fatal line, exit status 1, bounded memory, and nothing on disk lost or
// passed off as written.
TEST(EndToEnd, FaultTable) {
  // All the cases share this directory, so no run may damage a file that a later one reads.
  // Everything is prepared before the first run.
  TempDir dir;
  // The longest line accepted, in bytes, without its line feed.
  constexpr std::size_t kMax = 65535;
  dir.Write("good.jsonl", "{\"event\":\"A_TX_SCHED\"}\n");
  dir.Write("bad.jsonl", "{\"event\":\"A_TX_SCHED\"}\n[1]\n");
  dir.Write("file", "");
  // Sentinels under the default output names. They are compared after each case, so a failed run
  // that touches them is noticed.
  dir.Write("latency-summary.jsonl", "previous run");
  dir.Write("latency-summary.html", "previous chart");
  dir.Write("long.jsonl", "{}\n" + std::string(kMax - 2, ' ') + "{}" + " \n");
  // The same 65535 bytes, this time pushed over the limit by the carriage return, which counts as
  // part of the line although the line feed does not.
  dir.Write("long-cr.jsonl", "{}\n" + std::string(kMax - 2, ' ') + "{}" + "\r\n");
  // The object is level 1 and its value starts at column 6, so the 10000th bracket opens level
  // 10001 at column 10005, the column the case expects.
  dir.Write("deep.jsonl", "{\"x\":" + std::string(60000, '[') + "}\n");
  // The length is passed explicitly because a string built from the bare literal would end at the
  // first NUL byte.
  dir.Write("nul.jsonl", std::string("{\"event\":\"A_TX_SCHED\"}\n\0\0\0\n", 28));
  // The text up to and including the underscore takes 12 bytes, which puts the NUL byte at column
  // 13, as the expected message says.
  dir.Write("nul-in-string.jsonl", std::string("{\"event\":\"A_\0\"}\n", 17));
  // Ends inside a string and inside a three-byte UTF-8 sequence. The line has 33 bytes, and the
  // error points just past them, at column 34.
  dir.Write("cut-utf8.jsonl", "{\"event\":\"A_TX_SCHED\",\"from\":\"a\xE2\x82");
  dir.Write("cut.jsonl", "{\"event\":\"A_TX_SCHED\"}\n{\"event\":\"A_TX");
  ASSERT_EQ(::truncate(dir.Write("huge.jsonl", "").c_str(), off_t{4} << 30), 0);  // 4 GiB, sparse, no line feed
  ASSERT_EQ(::mkdir(dir.Join("chartdir").c_str(), 0755), 0);
  // A directory where the chart belongs makes the chart fail after the summary has been written,
  // so the case can check that the summary stays.
  ASSERT_EQ(::mkdir(dir.Join("chartdir/summary.html").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.Join("sub").c_str(), 0755), 0);
  const std::string goodBytes = ReadFile(dir.Join("good.jsonl"));
  // Takes the place of the chart when the output is "logs", a name without an extension, whose
  // chart path is logs.html.
  dir.Write("logs.html", goodBytes);
  // Two more names for good.jsonl. Comparing path strings would not reveal that they lead to the
  // same file, so the tool has to compare the files themselves.
  ASSERT_EQ(::link(dir.Join("good.jsonl").c_str(), dir.Join("hard.jsonl").c_str()), 0);
  ASSERT_EQ(::symlink("good.jsonl", dir.Join("soft.jsonl").c_str()), 0);
  const std::string load = "load raw latency logs: latencylog: ";
  const std::string tooLong = " is too long (more than 65535 bytes)";
  const std::string alsoInput = " is also an input; choose another -output";
  const std::string ownInput = ": give every raw log with its own -input";
  const std::vector<std::pair<std::string, std::string>> inputsKept = {
      {"good.jsonl", goodBytes}, {"logs.html", goodBytes}, {"soft.jsonl", goodBytes}};

  // One failing run. The two last members have defaults, so a case lists only what it needs; an
  // empty onDisk leaves just the checks that every case gets. A "<missing>" as contents means that
  // the file must not exist.
  struct Fault {
    std::string situation;
    std::vector<std::string> args;
    std::string fatal;
    std::vector<std::pair<std::string, std::string>> onDisk;  // path and contents afterwards
    int exitStatus = 1;  // 2: a command-line problem, followed by the option listing
  };
  // Some cases name missing.jsonl on purpose. As their message is about the clash of the output or
  // chart and not about a file that can't be opened, the clash must be found before any input is
  // read.
  const Fault faults[] = {
      {"no input", {}, "at least one -input raw latency log file is required", {}},
      {"no input, only an output",
       {"-output", "x.jsonl"},
       "at least one -input raw latency log file is required",
       {{"x.jsonl", "<missing>"}}},
      {"second of two inputs missing",
       {"-input", "good.jsonl", "-input", "missing.jsonl", "-output", "two.jsonl"},
       load + "open raw log missing.jsonl: No such file or directory",
       {{"two.jsonl", "<missing>"}, {"two.html", "<missing>"}}},
      {"a lone dash is a file name", {"-input", "-"}, load + "open raw log -: No such file or directory", {}},
      {"a line that is not an object",
       {"-input", "bad.jsonl"},
       load + "decode event from bad.jsonl: line 2, column 1: expected a JSON object or null",
       {}},
      {"a directory as input", {"-input", "."}, load + "scan raw log .: Is a directory", {}},
      {"an endless line", {"-input", "/dev/zero"}, load + "scan raw log /dev/zero: line 1" + tooLong, {}},
      {"a 4 GiB line without a line feed",
       {"-input", "huge.jsonl"},
       load + "scan raw log huge.jsonl: line 1" + tooLong,
       {}},
      {"one byte over the line limit",
       {"-input", "long.jsonl"},
       load + "scan raw log long.jsonl: line 2" + tooLong,
       {}},
      {"the carriage return counts",
       {"-input", "long-cr.jsonl"},
       load + "scan raw log long-cr.jsonl: line 2" + tooLong,
       {}},
      {"nesting deep in an ignored value",
       {"-input", "deep.jsonl"},
       load + "decode event from deep.jsonl: line 1, column 10005: nesting deeper than 10000 levels",
       {}},
      {"NUL bytes",
       {"-input", "nul.jsonl"},
       load + "decode event from nul.jsonl: line 2, column 1: expected a JSON object or null",
       {}},
      {"a NUL byte inside a string",
       {"-input", "nul-in-string.jsonl"},
       load + "decode event from nul-in-string.jsonl: line 1, column 13: control character in string",
       {}},
      {"truncated UTF-8 at the end of the last line",
       {"-input", "cut-utf8.jsonl"},
       load + "decode event from cut-utf8.jsonl: line 1, column 34: unterminated string",
       {}},
      {"input cut off in the middle of a line",
       {"-input", "good.jsonl", "-input", "cut.jsonl"},
       load + "decode event from cut.jsonl: line 2, column 15: unterminated string",
       {}},
      {"an output ending in .html",
       {"-input", "good.jsonl", "-output", "latency-summary.html"},
       "chart path latency-summary.html would overwrite the summary file latency-summary.html; "
       "choose an -output that does not end in \".html\"",
       {}},
      {"an output ending in .html, before any input is read",
       {"-input", "missing.jsonl", "-output", "x/.html"},
       "chart path x/.html would overwrite the summary file x/.html; choose an -output that does not end in \".html\"",
       {{"x", "<missing>"}}},
      {"a glob after one -input",
       {"-input", "good.jsonl", "bad.jsonl", "-output", "g.jsonl"},
       "unexpected argument bad.jsonl" + ownInput,
       {{"g.jsonl", "<missing>"}},
       2},
      {"an argument after a lone --",
       {"-input", "good.jsonl", "--", "bad.jsonl"},
       "unexpected argument bad.jsonl" + ownInput,
       {},
       2},
      {"the summary is an input",
       {"-input", "good.jsonl", "-output", "good.jsonl"},
       "summary file good.jsonl" + alsoInput,
       inputsKept},
      {"the summary is an input, spelt another way",
       {"-input", "good.jsonl", "-output", "sub/../good.jsonl"},
       "summary file sub/../good.jsonl" + alsoInput,
       inputsKept},
      {"the summary is a hard link to an input",
       {"-input", "./good.jsonl", "-output", "hard.jsonl"},
       "summary file hard.jsonl" + alsoInput,
       inputsKept},
      {"the summary is a symbolic link to an input",
       {"-input", "good.jsonl", "-output", "soft.jsonl"},
       "summary file soft.jsonl" + alsoInput,
       inputsKept},
      {"the chart is an input, before any input is read",
       {"-input", "missing.jsonl", "-input", "logs.html", "-output", "logs"},
       "chart file logs.html" + alsoInput,
       {{"logs", "<missing>"}, {"logs.html", goodBytes}}},
      {"output directory below a regular file",
       {"-input", "good.jsonl", "-output", "file/out.jsonl"},
       "write latency summary: latencylog: create summary dir for file/out.jsonl: mkdir file: Not a directory",
       {}},
      {"an empty output name, refused before anything is written",
       {"-input", "good.jsonl", "-output", ""},
       "write latency summary: latencylog: open summary file : No such file or directory",
       {}},
      {"output on a full device",
       {"-input", "good.jsonl", "-output", "/dev/full"},
       "write latency summary: latencylog: flush summary file /dev/full: No space left on device",
       {}},
      {"chart path an existing directory: the summary stays, complete",
       {"-input", kExamples + "/node-a.jsonl", "-input", kExamples + "/node-b.jsonl", "-output",
        "chartdir/summary.jsonl"},
       "write latency chart: latencylog: open chart file chartdir/summary.html: Is a directory",
       {{"chartdir/summary.jsonl", ReadFile(kGolden + "/examples-summary.jsonl")}}},
  };
  for (const Fault& fault : faults) {
    const ToolRun run = RunTool(dir.path(), fault.args);
    EXPECT_EQ(run.exitStatus, fault.exitStatus) << fault.situation;
    EXPECT_EQ(run.out, "") << fault.situation;
    // Command-line problems are compared as raw text, with the option listing after them. Other
    // failures go through LogMessages and must consist of exactly one line.
    if (fault.exitStatus == 2) {
      EXPECT_EQ(run.err, fault.fatal + "\n" + Usage()) << fault.situation;
    } else {
      EXPECT_EQ(LogMessages(run.err), Lines{fault.fatal}) << fault.situation;
    }
    // The limit is 100 MiB. The endless device and the 4 GiB line would pass it if the reader
    // buffered a whole line before checking its length.
    EXPECT_LT(run.peakRssKiB, 100 * 1024) << fault.situation;
    // Many cases give no -output, so these default names are where their results would have gone.
    EXPECT_EQ(ReadFile(dir.Join("latency-summary.jsonl")), "previous run") << fault.situation;
    EXPECT_EQ(ReadFile(dir.Join("latency-summary.html")), "previous chart") << fault.situation;
    for (const auto& [path, contents] : fault.onDisk) EXPECT_EQ(ReadFile(dir.Join(path)), contents) << fault.situation;
  }
}

// A file name, an option value or a key from a file is shown on standard
// error; the terminal never obeys it.
TEST(EndToEnd, BothCommandsEscapeControlAndDirectionCharactersOnStandardError) {
  TempDir dir;
  // An escape sequence that clears the screen, one that sets the window title, a carriage return,
  // the control character U+009B and the right-to-left override U+202E. The last two are
  // multi-byte in UTF-8, so a check of single bytes below 0x20 would let them through.
  const std::string hostile = "\x1b[2J\x1b]0;T\x07\rX\xC2\x9B\xE2\x80\xAE";
  const std::string shown = "\\x1b[2J\\x1b]0;T\\x07\\rX\\u009b\\u202e";
  // The key holds a JSON escape, not a raw byte. Parsing turns it into a real escape character, so
  // the program has to escape it again when it names the key in its message.
  dir.Write("bad-timestamp.jsonl",
            R"({"message_type":"chat","message_id":1,"from":"a","to":"b","timestamps":{"\u001b[2J":"x"}})"
            "\n");
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string expected;  // a piece of standard error
  };
  // The second case is a run that succeeds, since the ordinary "wrote" lines show the output path
  // too. Exit statuses are therefore not compared here.
  const std::vector<Case> cases = {
      {LATENCY_SUMMARY_PATH, {"-input", "nope" + hostile}, "open raw log nope" + shown},
      {LATENCY_SUMMARY_PATH,
       {"-input", kExamples + "/node-a.jsonl", "-output", "out" + hostile},
       "records to out" + shown},
      {LATENCY_SUMMARY_PATH, {"-zz" + hostile}, "-zz" + shown},
      {LATENCY_STATS_PATH, {"nope" + hostile}, "open summary file nope" + shown},
      {LATENCY_STATS_PATH, {"bad-timestamp.jsonl"}, "\"\\x1b[2J\" must be an integer"},
      {LATENCY_STATS_PATH, {"-window", hostile, "bad-timestamp.jsonl"}, "-window " + shown},
      {LATENCY_STATS_PATH, {"-zz" + hostile}, "-zz" + shown},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunProgram(c.program, dir.path(), c.args);
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
    std::string err = run.err;
    std::erase(err, '\n');
    // Finding the escaped form is not enough, as the same text could appear raw elsewhere in the
    // output; the whole of standard error is searched for each raw sequence.
    for (const char* raw : {"\x1b", "\x07", "\r", "\xC2\x9B", "\xE2\x80\xAE"}) {
      // PrintToString writes control characters as escapes, so the failure report does not itself
      // send them to the terminal.
      EXPECT_EQ(err.find(raw), std::string::npos) << testing::PrintToString(run.err);
    }
  }
}

}  // namespace
