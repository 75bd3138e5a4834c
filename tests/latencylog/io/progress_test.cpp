#include "latencylog/io/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_dir.h"

namespace latencylog {
namespace {

// A terminal whose clock the test sets, keeping every line drawn on it.
class FakeTerminal : public ProgressTerminal {
 public:
  double Seconds() override { return now; }
  void Show(std::string_view line) override { shown.emplace_back(line); }

  double now = 0;
  std::vector<std::string> shown;
};

// One step of a run: at `time`, bytes read or messages written, and the line it draws ("" for none).
struct Step {
  double time;
  std::size_t read;      // bytes, when no message is written
  uint64_t written = 0;  // of 8,192 messages of the summary
  std::string drawn;
};

std::vector<std::string> Drawn(const std::vector<std::string>& paths, const std::vector<Step>& steps,
                               bool countMessages = false) {
  FakeTerminal terminal;
  Progress progress(paths, &terminal);
  if (countMessages) progress.CountMessagesWith([] { return uint64_t{1234}; });
  for (const Step& step : steps) {
    terminal.now = step.time;
    const std::size_t before = terminal.shown.size();
    if (step.written > 0) {
      progress.Writing("the summary", step.written, 8192);
    } else {
      progress.Read(step.read);
    }
    EXPECT_EQ(terminal.shown.size() > before ? terminal.shown.back() : "", step.drawn) << "at " << step.time;
  }
  progress.CountMessagesWith({});
  progress.Erase();
  progress.Erase();  // once erased, nothing is left to erase
  return terminal.shown;
}

TEST(Progress, DrawsAfterASecondAtMostFourTimesASecond) {
  TempDir dir;
  const std::string input = dir.Write("input", std::string(2000, 'x'));
  const std::vector<std::string> shown =
      Drawn({input}, {{0.5, 500, 0, ""},
                      {2, 500, 0, "reading 1.0 kB of 2.0 kB (50%), 500 B/s, about 2 s left"},
                      {2.1, 500, 0, ""},
                      {2.5, 500, 0, "reading 2.0 kB of 2.0 kB (100%), 800 B/s, about 0 s left"},
                      {3, 0, 4096, "writing the summary 50%"}});
  EXPECT_EQ(shown.back(), "");  // erased at the end, once
  EXPECT_EQ(shown.size(), 4u);
}

TEST(Progress, WithoutAKnownSizeSaysWhatWasReadAndTheMessages) {
  TempDir dir;
  const std::vector<std::string> shown =
      Drawn({dir.Join("a pipe, say")}, {{1.5, 3'000'000, 0, "reading 3.0 MB, 2.0 MB/s \xC2\xB7 1,234 messages"}}, true);
  EXPECT_EQ(shown.size(), 2u);
}

// Each run has a line of its own: one that drew nothing has nothing to erase,
// however long another ran before it, and without a terminal nothing is drawn.
TEST(Progress, DrawsNothingWithoutATerminalAndEachLineIsItsOwn) {
  FakeTerminal terminal;
  {
    Progress earlier({}, &terminal);
    terminal.now = 5;
    earlier.Read(1000);
  }
  ASSERT_EQ(terminal.shown.size(), 1u);
  Progress later({}, &terminal);
  later.Read(1000);  // within its first second
  later.Erase();
  EXPECT_EQ(terminal.shown.size(), 1u);
  Progress none({}, nullptr);
  none.Read(1000);
  none.Writing("the summary", 4096, 8192);
  none.Erase();  // nothing to erase, and no terminal to erase it on
}

}  // namespace
}  // namespace latencylog
