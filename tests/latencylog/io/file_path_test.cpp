/*
 * Checks how paths are split into folder and last element, and how an output's extension is
 * swapped, as text alone.
 */
#include "latencylog/io/file_path.h"

#include <gtest/gtest.h>

namespace latencylog {
namespace {

TEST(ParentDirectory, OfPaths) {
  EXPECT_EQ(ParentDirectory("out.jsonl"), ".");
  EXPECT_EQ(ParentDirectory("/out.jsonl"), "/");
  EXPECT_EQ(ParentDirectory("a/b/out.jsonl"), "a/b");
  EXPECT_EQ(ParentDirectory("dir/"), "dir");
}

TEST(ReplaceFileExt, ReplacesTheLastElementsExtension) {
  // The extension starts at the last dot after the last "/", so the dot in "run.1" stays. A name
  // without a dot gains the extension.
  const std::pair<std::string, std::string> cases[] = {
      {"latency-summary.jsonl", "latency-summary.html"},
      {"out/run.1/summary", "out/run.1/summary.html"},
      {"report.", "report.html"},
      {"archive.tar.gz", "archive.tar.html"},
      {".jsonl", ".html"},
      {"dir/", "dir/.html"},
      {"", ".html"},
      {"a\\b.c\\d", "a\\b.html"},  // only "/" separates elements
      {"summary.html", "summary.html"},
  };
  for (const auto& [path, chart] : cases) EXPECT_EQ(replaceFileExt(path, ".html"), chart) << path;
}

}  // namespace
}  // namespace latencylog
