/*
 * Builds one document through chained calls and compares its exact text. Separators come from the
 * writer, and Line(n) puts a newline and n spaces where the next space would go, for that one
 * place only. A missing integer and a NaN both become null.
 */
#include "latencylog/text/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace latencylog {
namespace {

TEST(JsonWriter, SeparatesMembersAndElementsAndBreaksLinesWhereAsked) {
  TextBuffer out;
  JsonWriter json(out);
  json.Object().Key("a").Int(1).Key("b").Array().Int(std::nullopt).Real(0.1).Real(std::nan("")).End();
  json.Line(2).Key("c").Array();
  for (const char* text : {"x\"", "y"}) json.Line(4).String(text);
  json.End().Key("d").Object().End().Key("e").Pair(std::optional<int64_t>(-3), std::optional<int64_t>());
  json.Key("f").Bool(true).Key("g").Number("99.9").End();
  EXPECT_EQ(out.view(),
            "{\"a\": 1, \"b\": [null, 0.1, null],\n  \"c\": [\n    \"x\\\"\",\n    \"y\"], \"d\": {}, "
            "\"e\": [-3, null], \"f\": true, \"g\": 99.9}");
}

}  // namespace
}  // namespace latencylog
