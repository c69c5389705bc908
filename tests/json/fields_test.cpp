// Records that say their fields once: both directions follow the one description.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace vimbrel::json {
namespace {

// A nested record with one member that is always written and one that is left out at 0.
struct Part {
  std::string name;
  int count = 0;
};
// One template serves both directions: encode and decode each pass their own F, so the names and
// the order are stated once.
template <class F>
void fields(F& f, Part& x) {
  f("name", x.name);
  f.omitEmpty("count", x.count);
}

// Together the members cover the ways a field can be marked: always written, left out when empty,
// and left out under a condition.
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
  // Left out when equal to title, and also when empty. Reading back {"title":"A"} leaves second
  // empty and so different from title, yet writing it again must give the same bytes.
  f.omitEmptyIf(x.second == x.title, "second", x.second);
  f.omitEmpty("parts", x.parts);
  f("byName", x.byName);
  // Without a mark an empty optional is written as null, not left out.
  f("rating", x.rating);
  f.omitEmpty("flag", x.flag);
}

TEST(JsonFields, WritesInTheDescribedOrderWithTheMarks) {
  struct Case {
    Sample in;
    std::string out;
  };
  // The empty record keeps title, byName and rating because they have no omit mark. In the last
  // one, part p has count 0 and shrinks to its name.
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
    // Compares bytes and not records, since the second case drops its second member for good when
    // written.
    EXPECT_EQ(encode(back).value(), c.out);
  }
}

TEST(JsonFields, ReadingKeepsWhatIsAbsentAndRefusesWrongKinds) {
  Sample s{.title = "kept", .second = "also kept", .rating = 7};
  // Decoding goes over a filled record: absent members and a null leave the old values, and an
  // unknown member is skipped whatever its kind.
  ASSERT_TRUE(decode(R"({"second":null,"unknown":[1,2],"parts":[{"count":3}]})", s));
  EXPECT_EQ(s.title, "kept");
  EXPECT_EQ(s.second, "also kept");
  ASSERT_EQ(s.parts.size(), 1u);
  EXPECT_EQ(s.parts[0].count, 3);
  EXPECT_EQ(s.rating, 7);

  // Wrong kinds fail at any depth, including a count given as text inside a part and a fraction
  // for a whole number.
  const char* bad[] = {R"({"title":5})", R"({"parts":{}})", R"({"parts":[{"count":"3"}]})", R"([1])",
                       R"({"rating":1.5})"};
  for (const char* text : bad) {
    Sample x;
    EXPECT_FALSE(decode(text, x)) << text;
  }
}

// A conversion: the text held in upper case, carried in lower case; reading takes only
// texts of letters and fails on anything else.
struct Lowered {
  void write(Writer& w, const std::string& v) const {
    std::string out = v;
    // The cast matters: tolower on a negative char is undefined.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    w.string(out);
  }
  void read(Reader& r, std::string& v) const {
    std::string in;
    r.read(in);
    // Stops at once when the value was not a text, so the reader's first error stands.
    if (!r.ok()) return;
    // Works on the local copy and assigns v after the last letter. "ab" becomes "AB", while "a1"
    // fails at the digit and leaves v as it was, which Settings relies on below.
    for (char& c : in) {
      if (!std::isalpha(static_cast<unsigned char>(c))) return r.fail("not letters");
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    v = std::move(in);
  }
};

// Combines conversions with one-way and conditional members.
struct Marked {
  int version = 1;        // written for other readers, never read
  std::string code;       // through Lowered, always
  std::string alias;      // through Lowered, left out when empty
  std::int64_t days = 0;
  std::string from;       // written only beside days
};
template <class F>
void fields(F& f, Marked& x) {
  f.writeOnly("v", x.version);
  f("code", x.code, Lowered{});
  f.omitEmpty("alias", x.alias, Lowered{});
  f("days", x.days);
  // The condition governs writing alone: with days at 2 even an empty from is written, with days
  // at 0 a filled one is not. Reading still takes from, and refuses it when it is not a text.
  f.writtenIf(x.days != 0, "from", x.from);
}

TEST(JsonFields, ConversionsAndConditionsShapeTheWriting) {
  struct Case {
    Marked in;
    std::string out;
  };
  const Case cases[] = {
      {{}, R"({"v":1,"code":"","days":0})"},
      {{.version = 3, .code = "AB", .alias = "XY", .days = 2, .from = ""},
       R"({"v":3,"code":"ab","alias":"xy","days":2,"from":""})"},
      {{.code = "Q", .days = 0, .from = "kept"}, R"({"v":1,"code":"q","days":0})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode(c.in).value(), c.out);
  }
}

// The text given for v would fail as a number; it passes because the member is skipped, and
// version stays 7.
TEST(JsonFields, ConversionsReadBackAndWriteOnlyFieldsAreNeverRead) {
  Marked m{.version = 7};
  ASSERT_TRUE(decode(R"({"v":"not even a number","code":"ab","alias":"cd","days":4,"from":"2025-01-01"})", m));
  EXPECT_EQ(m.version, 7);
  EXPECT_EQ(m.code, "AB");
  EXPECT_EQ(m.alias, "CD");
  EXPECT_EQ(m.from, "2025-01-01");

  // The conversion's own refusal, and the plain type's, fail the record.
  for (const char* text : {R"({"code":"a1"})", R"({"alias":5})", R"({"from":5})"}) {
    Marked x;
    EXPECT_FALSE(decode(text, x)) << text;
  }
}

// The defaults are recognisable, so a kept value can be told from one that was read or cleared.
struct Settings {
  std::vector<std::string> dirs{"/old"};
  bool on = false;
  Part block{"b", 1};
  std::string code = "KEPT";
};
template <class F>
void fields(F& f, Settings& x) {
  // Stands before the members so that it covers them all: a bad value then costs its own member
  // and decoding goes on.
  f.eachKeyOnItsOwn();
  f("dirs", x.dirs);
  f("on", x.on);
  f("block", x.block);
  f("code", x.code, Lowered{});
}

TEST(JsonFields, EachKeyOnItsOwnCostsABadValueOnlyItsField) {
  struct Case {
    const char* text;
    std::vector<std::string> dirs;
    bool on;
    Part block;
    std::string code;
  };
  // A refused member keeps its old value whole. ["/a",5] leaves "/old" without "/a", and a block
  // with a bad count also keeps its old name. A good block that lacks count is merged and keeps 1.
  const Case cases[] = {
      {R"({"dirs":["/a","/b"],"on":true,"block":{"name":"n","count":2},"code":"ab"})", {"/a", "/b"}, true, {"n", 2},
       "AB"},
      {R"({"dirs":"/a","on":true})", {"/old"}, true, {"b", 1}, "KEPT"},
      {R"({"dirs":["/a",5],"on":"yes","block":{"name":"n"}})", {"/old"}, false, {"n", 1}, "KEPT"},
      {R"({"block":{"name":"n","count":"2"},"dirs":[]})", {}, false, {"b", 1}, "KEPT"},
      {R"({"code":"a1","on":true})", {"/old"}, true, {"b", 1}, "KEPT"},
  };
  for (const Case& c : cases) {
    Settings s;
    ASSERT_TRUE(decode(c.text, s)) << c.text;
    EXPECT_EQ(s.dirs, c.dirs) << c.text;
    EXPECT_EQ(s.on, c.on) << c.text;
    EXPECT_EQ(s.block.name, c.block.name) << c.text;
    EXPECT_EQ(s.block.count, c.block.count) << c.text;
    EXPECT_EQ(s.code, c.code) << c.text;
  }
  // What is not an object at all still fails, as for any record.
  Settings s;
  EXPECT_FALSE(decode("[1]", s));
  // Null at the top is accepted, just as a null member is in Sample above.
  EXPECT_TRUE(decode("null", s));
}

}  // namespace
}  // namespace vimbrel::json
