// latency-stats on valid runs that push every model to its edges: clocks that
// step near the first or last window, drift, stalls, heavy tails and hostile
// spellings, each with every output and a window gate on, by message type and
// route. Under the sanitizer build a fault anywhere on the run-wide path fails
// the run.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "run_tool.h"
#include "temp_dir.h"

namespace {

// Every output on, and what a run of them must leave: the statuses a report
// with gates may end with, each file written whole, nothing said on standard error
// but the gate's lines.
void ExpectEveryOutputWhole(const TempDir& dir, const std::vector<std::string>& inputs, const std::string& what) {
  std::vector<std::string> args = {
      "-json",    "-by",      "message_type,route", "-html", "page.html",  "-openmetrics", "run.prom",
      "-hdr-log", "run.hlog", "-hdr-digits",        "5",     "-intervals", "-fail",        "end_to_end.p99/100ms>1ms"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const ToolRun run = RunProgram(LATENCY_STATS_PATH, dir.path(), args);
  EXPECT_TRUE(run.exitStatus == 0 || run.exitStatus == 3 || run.exitStatus == 4) << what << ": " << run.err;
  EXPECT_TRUE(run.out.ends_with("}\n")) << what;
  EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << what << ": " << run.err;
  EXPECT_TRUE(ReadFile(dir.Join("page.html")).ends_with("</html>\n")) << what;
  EXPECT_TRUE(ReadFile(dir.Join("run.prom")).ends_with("# EOF\n")) << what;
  EXPECT_FALSE(ReadFile(dir.Join("run.hlog")).empty()) << what;
}

// 23 messages whose B clock steps early, so that the step's moment fell before
// the first message and its first segment held none: (A's start from the
// first second, A's sending after it, B's receipt after that), all in ns.
constexpr std::array<std::array<int64_t, 3>, 23> kEarlyStep = {{
    {652286132, 25902, 121636},  {368560602, 7020, 144441},   {101088055, 117279116, 137284},
    {4504440, 33777, 194445},    {34814592, 6858, 188637},    {68004460, 32943, 119892},
    {127092177, 44725, 163914},  {146343249, 42870, 129947},  {195821030, 43377, 154445},
    {212038244, 7010, 8950},     {256563725, 44030, 137299},  {275843692, 34115, 213924},
    {287541115, 10231, 233924},  {998271512, 43021, 151374},  {1220791968, 50945, 179243},
    {1246814997, 45992, 237034}, {1270826792, 29559, 142203}, {1337058912, 10657, 124401},
    {1372317791, 49353, 242345}, {1417320727, 33338, 215831}, {767053244, 36676, 181294},
    {232047468, 52355, 136202},  {492342928, 47527, 267981},
}};

TEST(HostileRuns, AClockSteppingBeforeItsFirstWindowIsModelled) {
  TempDir dir;
  std::string lines;
  for (std::size_t i = 0; i < kEarlyStep.size(); ++i) {
    const auto [start, sending, receipt] = kEarlyStep[i];
    const int64_t t = 1765800000000000000 + start;
    lines += R"({"message_type":"m","message_id":)" + std::to_string(i) + R"(,"from":"a","to":"b","timestamps":{)" +
             R"("A_APP_PREP_BEGIN":)" + std::to_string(t) + R"(,"A_TX_SOFTWARE":)" + std::to_string(t + sending) +
             R"(,"B_APP_RECV":)" + std::to_string(t + receipt) + "}}\n";
  }
  dir.Write("early-step.jsonl", lines);
  const ToolRun table = RunProgram(LATENCY_STATS_PATH, dir.path(), {"early-step.jsonl"});
  EXPECT_EQ(table.exitStatus, 0) << table.err;
  EXPECT_NE(table.out.find("\nclock step of "), std::string::npos) << table.out;
  ExpectEveryOutputWhole(dir, {"early-step.jsonl"}, "early-step.jsonl");
}

TEST(HostileRuns, GeneratedRunsAtTheModelsEdgesGiveEveryOutputWhole) {
  const std::vector<std::string> runs = {
      "-messages 23 -rate 50ms -step 100ms,-100us",
      "-messages 60 -rate 20ms -step 10ms,1ms -offset -3ms",
      "-messages 200 -rate 5ms -drift 50000 -step 300ms,-2ms",
      "-messages 500 -rate 1ms -step 490ms,5ms -adversarial yes",
      "-messages 2000 -drift -20000 -step 250ms,-300us -tails heavy",
      "-messages 3000 -stall B_PERSIST_END,200ms,100ms,50 -step 600ms,-1ms -burst 100ms,50ms,20us,30us",
  };
  for (const std::string& flags : runs) {
    for (const char* seed : {"1", "2", "3"}) {
      TempDir dir;
      const std::string generate = std::string(GENERATOR_PATH) + " " + flags + " -seed " + seed + " -output-dir " +
                                   dir.Join("raw") + " > /dev/null";
      ASSERT_EQ(std::system(generate.c_str()), 0) << flags;
      ExpectEveryOutputWhole(dir, {"-input", "raw/raw-0.jsonl", "-input", "raw/raw-1.jsonl"}, flags + " -seed " + seed);
    }
  }
}

}  // namespace
