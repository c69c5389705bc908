/*
 * Checks that indent spreads compact JSON over several lines without changing what it says. The
 * table fixes the layout byte by byte, and the second test parses the indented text and encodes it
 * again, so a layout change that touched a value and not just white space would show up there.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>
#include <string>
#include <vector>

#include "json/json.h"

namespace vimbrel::json {
namespace {

TEST(JsonIndent, LaysOutElementsLikeGo) {
  const struct {
    const char* name;
    std::string compact;
    std::string prefix;
    std::string unit;
    std::string want;
  } cases[] = {
      {"object", R"({"a":1,"b":[1,2],"c":{},"d":[]})", "", "  ",
       "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ],\n  \"c\": {},\n  \"d\": []\n}"},
      {"prefix and tabs", R"({"a":[{"b":null}]})", ">", "\t",
       "{\n>\t\"a\": [\n>\t\t{\n>\t\t\t\"b\": null\n>\t\t}\n>\t]\n>}"},
      {"brackets and quotes inside texts", R"({"k\"{":"a,b:[c]\\","x":"\\\"]"})", "", " ",
       "{\n \"k\\\"{\": \"a,b:[c]\\\\\",\n \"x\": \"\\\\\\\"]\"\n}"},
      {"list of empties", "[[],{},[[]]]", "", "  ", "[\n  [],\n  {},\n  [\n    []\n  ]\n]"},
      {"empty object", "{}", "p", "  ", "{}"},
      {"empty list", "[]", "", "  ", "[]"},
      {"number", "5", "p", "  ", "5"},
      {"text", R"("a b")", "", "  ", R"("a b")"},
      {"spaces in the input", " { \"a\" : [ 1 , 2 ] } ", "", "  ", "{\n  \"a\": [\n    1,\n    2\n  ]\n}"},
      {"unbalanced input", "]]}", "", " ", "\n]\n]\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The prefix follows each line break and never opens the text, so "5" with prefix "p" stays
    // "5". In the unbalanced row the depth stops at zero: "]]}" gives each bracket its own line
    // without indentation.
    EXPECT_EQ(indent(c.compact, c.prefix, c.unit), c.want);
  }
}

TEST(JsonIndent, KeepsTheValueOfWhatTheWriterMade) {
  auto compact = encode(std::map<std::string, std::vector<std::string>>{
      {"x", {"a\"b", "[{,:}]", ""}}, {"y", {}}, {"z", {"\\"}}});
  ASSERT_TRUE(compact.has_value());
  const std::string pretty = indent(*compact, "", "  ");
  auto back = parse(pretty);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(encode(*back).value(), *compact);
}

}  // namespace
}  // namespace vimbrel::json
