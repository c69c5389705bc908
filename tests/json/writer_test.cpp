/*
 * Fixes the exact bytes that the JSON writer produces. Writer is driven by paired begin and end
 * calls with keys and values between them, and it places the commas itself; encode runs it over a
 * whole value and returns either the text or an error. A record takes part through a toJson
 * overload. Many tests go through the helper encoded, while others drive Writer directly to
 * control its calls or to look at its failure state. Escapes, number forms and key order are all
 * part of what is compared.
 */
#include <gtest/gtest.h>

#include <array>
#include <boost/json.hpp>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/json.h"

namespace vimbrel::json {
namespace {

// The unnamed namespace keeps this type apart from the Metric of the reader tests, which has
// different defaults, when both are linked into one program.
struct Metric {
  std::string client;
  std::int64_t ms = 0;
  std::string link;
  std::optional<std::string> note;
  std::vector<int> codes;
  std::map<std::string, double> weights;
};

// The order of these calls is the order in the output. An unset note goes through field and
// appears as null, while an empty link, codes or weights leaves no key at all.
void toJson(Writer& w, const Metric& m) {
  w.beginObject();
  w.field("client", m.client);
  w.field("ms", m.ms);
  w.fieldOmitEmpty("link", m.link);
  w.field("note", m.note);
  w.fieldOmitEmpty("codes", m.codes);
  w.fieldOmitEmpty("weights", m.weights);
  w.endObject();
}

std::string encoded(const auto& v) {
  auto r = encode(v);
  // This has to be EXPECT: ASSERT returns without a value, which does not compile in a function
  // that returns a string.
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r ? *r : std::string();
}

struct TextCase {
  const char* name;
  // A std::string can carry a zero byte, which the "other controls" row needs; it passes the
  // length 4 because a plain literal would end at its first byte.
  std::string in;
  std::string want;
};

TEST(JsonWriter, EscapesTextsLikeGo) {
  const TextCase cases[] = {
      {"plain", "hello world", R"("hello world")"},
      {"empty", "", R"("")"},
      {"markup", "a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"line separators", "x\xe2\x80\xa8y\xe2\x80\xa9z", R"("x\u2028y\u2029z")"},
      {"quote and backslash", "say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
      {"short forms", "\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {"other controls", std::string("\x00\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")"},
      {"DEL as is", "a\x7f" "b", "\"a\x7f" "b\""},
      {"valid multibyte as is", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"highest code point as is", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
      {"replacement character as is", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"other U+20xx as is", "\xe2\x80\xa7\xe2\x80\xaa", "\"\xe2\x80\xa7\xe2\x80\xaa\""},
      {"lone continuation", "a\x80" "b", R"("a\ufffdb")"},
      {"lone 0xff", "\xff", R"("\ufffd")"},
      {"truncated two of three", "\xe2\x82", R"("\ufffd\ufffd")"},
      {"truncated then ASCII", "\xe2\x82z", R"("\ufffd\ufffdz")"},
      {"truncated four", "\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")"},
      {"truncated by a new lead", "\xe2\xc3\xa9", "\"\\ufffd\xc3\xa9\""},
      {"overlong slash", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"overlong C1", "\xc1\xbf", R"("\ufffd\ufffd")"},
      {"overlong three", "\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},
      {"overlong four", "\xf0\x8f\xbf\xbf", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"lead 0xf5", "\xf5\x80\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"mixed", "<\xff>", R"("\u003c\ufffd\u003e")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encoded(c.in), c.want);
    // Keys take the same escapes.
    EXPECT_EQ(encoded(std::map<std::string, int>{{c.in, 1}}), "{" + c.want + ":1}");
  }
}

TEST(JsonWriter, WritesDoublesInTheirShortestForm) {
  // The rows sit on both sides of the switch to exponents: 1e20 and 1e-6 are written out in full,
  // 1e21 and 1e-7 are not. Exponents carry a sign but no padding zero, so it is "1e-7" and not
  // "1e-07".
  const struct {
    double in;
    const char* want;
  } cases[] = {
      {3.0, "3"},
      {0.0, "0"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {123456789.125, "123456789.125"},
      {12345678.9, "12345678.9"},
      {1e20, "100000000000000000000"},
      {1.2345678901234568e20, "123456789012345680000"},
      {1152921504606846976.0, "1152921504606847000"},  // 2^60: shortest digits, not all of them
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e300, "1.5e+300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1e-6, "0.000001"},
      {0.000123, "0.000123"},
      {1e-7, "1e-7"},
      {-1.25e-10, "-1.25e-10"},
      {1e-100, "1e-100"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(encoded(c.in), c.want);
  }
}

TEST(JsonWriter, WritesIntegersInDecimal) {
  EXPECT_EQ(encoded(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(encoded(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
  EXPECT_EQ(encoded(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  // std::int8_t is a character type in C++, so it must be written as a number and not as a
  // character.
  EXPECT_EQ(encoded(std::int8_t{-5}), "-5");
  EXPECT_EQ(encoded(static_cast<unsigned short>(65535)), "65535");
  EXPECT_EQ(encoded(true), "true");
  EXPECT_EQ(encoded(nullptr), "null");
}

TEST(JsonWriter, RefusesNumbersJsonCannotCarry) {
  const struct {
    double in;
    const char* want;
  } cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto direct = encode(c.in);
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(direct.error().message(), c.want);
    // Deep inside a structure the whole encoding fails all the same.
    auto nested = encode(std::map<std::string, std::vector<double>>{{"a", {1.0, c.in, 2.0}}});
    ASSERT_FALSE(nested.has_value());
    EXPECT_EQ(nested.error().message(), c.want);
  }
}

TEST(JsonWriter, SortsMapKeysByTheirBytes) {
  // Bytes decide, not letters: B is 0x42 and comes before a at 0x61, and é starts with 0xc3 and
  // comes last.
  const std::string want = R"({"B":1,"a":2,"aa":3,"b":4,"é":5})";
  EXPECT_EQ(encoded(std::map<std::string, int>{{"b", 4}, {"é", 5}, {"aa", 3}, {"a", 2}, {"B", 1}}), want);
  EXPECT_EQ(encoded(std::unordered_map<std::string, int>{{"b", 4}, {"é", 5}, {"aa", 3}, {"a", 2}, {"B", 1}}), want);

  // Integer keys sort by their text, as Go sorts them.
  const std::string wantInts = R"({"-1":"d","10":"b","100":"c","9":"a"})";
  // A std::map<int> iterates as -1, 9, 10, 100, so its own order is not enough; by text, "10" and
  // "100" come before "9".
  EXPECT_EQ(encoded(std::map<int, std::string>{{9, "a"}, {10, "b"}, {100, "c"}, {-1, "d"}}), wantInts);
  EXPECT_EQ(encoded(std::unordered_map<int, std::string>{{9, "a"}, {10, "b"}, {100, "c"}, {-1, "d"}}), wantInts);
}

TEST(JsonWriter, SortsTheKeysOfParsedObjectsAtEveryLevel) {
  auto v = parse(R"({"b":1,"a":{"z":1,"y":[{"d":1,"c":2}]},"A":null,"":true})");
  ASSERT_TRUE(v.has_value());
  // Sorting reaches objects inside lists too, as "c" before "d" shows, while the list elements
  // keep their places.
  EXPECT_EQ(encoded(*v), R"({"":true,"A":null,"a":{"y":[{"c":2,"d":1}],"z":1},"b":1})");

  Writer w;
  toJson(w, boost::json::value(boost::json::array{1, "two", 3.5, nullptr, false}));
  EXPECT_EQ(w.text(), R"([1,"two",3.5,null,false])");
}

TEST(JsonWriter, WritesParsedObjectsInTheOrderAskedFor) {
  auto v = parse(R"({"b":1,"a":{"z":1,"y":[{"d":1,"c":2}]},"A":null})");
  ASSERT_TRUE(v.has_value());
  const struct {
    Members order;
    std::string want;
  } cases[] = {
      {Members::sorted, R"({"A":null,"a":{"y":[{"c":2,"d":1}],"z":1},"b":1})"},
      {Members::asHeld, R"({"b":1,"a":{"z":1,"y":[{"d":1,"c":2}]},"A":null})"},
  };
  for (const auto& c : cases) {
    Writer w;
    // The order holds at every depth. With asHeld the result is the input text again, which also
    // shows that parse keeps members in the order of the text.
    write(w, *v, c.order);
    EXPECT_EQ(w.text(), c.want);
  }
  // An object built member by member keeps the order it was built in.
  boost::json::object built;
  built["z"] = 1;
  built["a"] = boost::json::array{true, "x"};
  Writer w;
  write(w, boost::json::value(std::move(built)), Members::asHeld);
  EXPECT_EQ(w.text(), R"({"z":1,"a":[true,"x"]})");
}

TEST(JsonWriter, WritesFixedSizeArraysAsLists) {
  EXPECT_EQ(encoded(std::array<double, 3>{0.5, 0, 2}), "[0.5,0,2]");
  EXPECT_EQ(encoded(std::array<int, 0>{}), "[]");
}

TEST(JsonWriter, WritesRecordsInDeclarationOrder) {
  Metric m;
  m.client = "tv";
  m.ms = 12;
  EXPECT_EQ(encoded(m), R"({"client":"tv","ms":12,"note":null})");

  m.link = "/a?b&c";
  m.note = "n";
  m.codes = {3, 1, 2};
  m.weights = {{"z", 0.5}, {"a", 1}};
  // The map is sorted but the list stays 3, 1, 2. The & in the link is escaped, the slashes are
  // not.
  EXPECT_EQ(encoded(m),
            R"({"client":"tv","ms":12,"link":"/a?b\u0026c","note":"n","codes":[3,1,2],"weights":{"a":1,"z":0.5}})");

  EXPECT_EQ(encoded(std::vector<Metric>{}), "[]");
  EXPECT_EQ(encoded(std::vector<Metric>{Metric{}, Metric{}}),
            R"([{"client":"","ms":0,"note":null},{"client":"","ms":0,"note":null}])");
}

TEST(JsonWriter, OmitsEmptyFields) {
  Writer w;
  w.beginObject();
  w.fieldOmitEmpty("f", false);
  w.fieldOmitEmpty("i", 0);
  w.fieldOmitEmpty("u", 0u);
  w.fieldOmitEmpty("d", 0.0);
  w.fieldOmitEmpty("s", std::string());
  w.fieldOmitEmpty("c", "");
  w.fieldOmitEmpty("l", std::vector<int>{});
  w.fieldOmitEmpty("m", std::map<std::string, int>{});
  w.fieldOmitEmpty("o", std::optional<int>{});
  w.endObject();
  EXPECT_EQ(w.text(), "{}");

  Writer full;
  full.beginObject();
  full.fieldOmitEmpty("f", true);
  full.fieldOmitEmpty("i", -1);
  full.fieldOmitEmpty("d", 0.5);
  full.fieldOmitEmpty("s", std::string("x"));
  // A container is empty by its size and not by its contents, so a list holding just 0 is written.
  full.fieldOmitEmpty("l", std::vector<int>{0});
  full.fieldOmitEmpty("m", std::map<std::string, int>{{"k", 0}});
  full.fieldOmitEmpty("o", std::optional<int>{0});  // present, though its value is empty
  full.endObject();
  EXPECT_EQ(full.text(), R"({"f":true,"i":-1,"d":0.5,"s":"x","l":[0],"m":{"k":0},"o":0})");
}

TEST(JsonWriter, PlacesSeparatorsInNestedStructures) {
  Writer w;
  w.beginObject();
  w.key("a");
  w.beginArray();
  w.integer(1);
  w.beginArray();
  w.endArray();
  w.beginObject();
  w.endObject();
  // raw takes finished JSON and adds it unquoted and unescaped. It still counts as one value, so
  // the comma before it is placed as usual.
  w.raw(R"({"pre":"made"})");
  w.endArray();
  w.key("b");
  w.beginObject();
  w.field("c", std::optional<int>{});
  w.key("d");
  w.raw("7");
  w.endObject();
  // An empty list inside a list is kept as []; only fieldOmitEmpty leaves things out, and only for
  // the field itself.
  w.field("e", std::vector<std::vector<int>>{{}, {1, 2}});
  w.endObject();
  EXPECT_FALSE(w.failed());
  EXPECT_EQ(w.text(), R"({"a":[1,[],{},{"pre":"made"}],"b":{"c":null,"d":7},"e":[[],[1,2]]})");
}

TEST(JsonWriter, FailsOnAnEndWithoutABeginning) {
  Writer w;
  w.beginArray();
  w.endArray();
  // The first endArray closed the list, so nothing is open here. The mistake is recorded in
  // failed, which the caller has to ask for.
  w.endArray();
  EXPECT_TRUE(w.failed());
  Writer o;
  o.endObject();
  EXPECT_TRUE(o.failed());
}

}  // namespace
}  // namespace vimbrel::json
