// Records that say their fields once: both directions follow the one description.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace vimbrel::json {
namespace {

struct Part {
  std::string name;
  int count = 0;
};
template <class F>
void fields(F& f, Part& x) {
  f("name", x.name);
  f.omitEmpty("count", x.count);
}

struct Sample {
  std::string title;
  std::string second;  // written only when it differs from title
  std::vector<Part> parts;
  std::map<std::string, Part> byName;
  std::optional<int> rating;
  bool flag = false;
};
template <class F>
void fields(F& f, Sample& x) {
  f("title", x.title);
  f.omitEmptyIf(x.second == x.title, "second", x.second);
  f.omitEmpty("parts", x.parts);
  f("byName", x.byName);
  f("rating", x.rating);
  f.omitEmpty("flag", x.flag);
}

TEST(JsonFields, WritesInTheDescribedOrderWithTheMarks) {
  struct Case {
    Sample in;
    std::string out;
  };
  const Case cases[] = {
      {{}, R"({"title":"","byName":{},"rating":null})"},
      {{.title = "A", .second = "A"}, R"({"title":"A","byName":{},"rating":null})"},
      {{.title = "A", .second = "B", .parts = {{"p", 0}, {"q", 2}}, .byName = {{"z", {"z", 1}}}, .rating = 4,
        .flag = true},
       R"({"title":"A","second":"B","parts":[{"name":"p"},{"name":"q","count":2}],"byName":{"z":{"name":"z","count":1}},"rating":4,"flag":true})"},
  };
  for (const Case& c : cases) {
    auto text = encode(c.in);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, c.out);
    // What was written reads back to a record that writes the same bytes.
    Sample back;
    ASSERT_TRUE(decode(*text, back));
    EXPECT_EQ(encode(back).value(), c.out);
  }
}

TEST(JsonFields, ReadingKeepsWhatIsAbsentAndRefusesWrongKinds) {
  Sample s{.title = "kept", .second = "also kept", .rating = 7};
  ASSERT_TRUE(decode(R"({"second":null,"unknown":[1,2],"parts":[{"count":3}]})", s));
  EXPECT_EQ(s.title, "kept");
  EXPECT_EQ(s.second, "also kept");
  ASSERT_EQ(s.parts.size(), 1u);
  EXPECT_EQ(s.parts[0].count, 3);
  EXPECT_EQ(s.rating, 7);

  const char* bad[] = {R"({"title":5})", R"({"parts":{}})", R"({"parts":[{"count":"3"}]})", R"([1])",
                       R"({"rating":1.5})"};
  for (const char* text : bad) {
    Sample x;
    EXPECT_FALSE(decode(text, x)) << text;
  }
}

}  // namespace
}  // namespace vimbrel::json
