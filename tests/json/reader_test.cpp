/*
 * Exercises the reading side of the JSON code: parse turns text into a Boost.JSON value, Reader
 * walks that value and converts it to C++ types, and decode does both in one call. A record joins
 * in through a fromJson overload that names its fields. The first failure is kept along with the
 * path to the value, and readers taken with element or member share it with the reader they came
 * from, unless alone cuts the link. Messages and offsets are compared exactly, so rewording an
 * error breaks these tests.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace vimbrel::json {
namespace {

// The defaults "unset" and 42 are values that no empty or zero read could produce, so a test can
// tell a field that was left alone from one that was overwritten.
struct Metric {
  std::string client = "unset";
  std::int64_t ms = 42;
  std::optional<std::string> note;
  std::vector<int> codes;
  std::map<std::string, double> weights;
  bool live = false;
};

// Argument-dependent lookup finds this overload from the decode template, so it has to stay in the
// same namespace as Metric.
void fromJson(Reader& r, Metric& m) {
  r.field("client", m.client);
  r.field("ms", m.ms);
  r.field("note", m.note);
  r.field("codes", m.codes);
  r.field("weights", m.weights);
  r.field("live", m.live);
}

TEST(JsonDecode, ReadsKnownFieldsAndIgnoresTheRest) {
  Metric m;
  auto r = decode(
      R"({"client":"tv","extra":{"deep":[1,2,{"x":null}]},"ms":7,"note":"n","codes":[1,2],)"
      R"("weights":{"b":0.5,"a":2},"live":true,"more":"x"})",
      m);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(m.client, "tv");
  EXPECT_EQ(m.ms, 7);
  EXPECT_EQ(m.note, "n");
  EXPECT_EQ(m.codes, (std::vector<int>{1, 2}));
  // The text holds 2 as an integer, and a double target takes it all the same.
  EXPECT_EQ(m.weights, (std::map<std::string, double>{{"a", 2}, {"b", 0.5}}));
  EXPECT_TRUE(m.live);
}

TEST(JsonDecode, LeavesAbsentAndNullFieldsAsTheyWere) {
  Metric m;
  m.note = "kept";
  m.codes = {9};
  ASSERT_TRUE(decode(R"({"client":null,"note":null,"codes":null})", m).has_value());
  EXPECT_EQ(m.client, "unset");
  EXPECT_EQ(m.ms, 42);
  // Null means "not given" even for an optional: it keeps the old value and is not reset to empty.
  EXPECT_EQ(m.note, "kept");
  EXPECT_EQ(m.codes, std::vector<int>{9});

  ASSERT_TRUE(decode("null", m).has_value());
  EXPECT_EQ(m.client, "unset");
  ASSERT_TRUE(decode(" \t\r\n{}\n ", m).has_value());
  EXPECT_EQ(m.ms, 42);
}

TEST(JsonDecode, AcceptsTheWholeIntegerRange) {
  const struct {
    const char* text;
    std::int64_t want;
  } cases[] = {
      {R"({"ms":9223372036854775807})", std::numeric_limits<std::int64_t>::max()},
      {R"({"ms":-9223372036854775808})", std::numeric_limits<std::int64_t>::min()},
      {R"({"ms":0})", 0},
      {R"({"ms":-0})", 0},
      {R"({"ms":-17})", -17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Metric m;
    auto r = decode(c.text, m);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // "-0" reads as 0 here although parse holds it as a double, so the integer read has to accept
    // negative zero while it refuses "5.0".
    EXPECT_EQ(m.ms, c.want);
  }
}

TEST(JsonDecode, FailsOnValuesOfTheWrongType) {
  // Notation counts, not just value: 5.0 and 1e3 are whole numbers but fail as "expected an
  // integer". Too many digits is a different error, even for 9223372036854775808, which would fit
  // an unsigned 64-bit integer. Paths join list indexes in brackets and map keys with a dot, as in
  // "codes[1]" and "weights.a"; a failure at the top has no path.
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {R"({"ms":5.5})", R"(json: field "ms": expected an integer)"},
      {R"({"ms":5.0})", R"(json: field "ms": expected an integer)"},
      {R"({"ms":1e3})", R"(json: field "ms": expected an integer)"},
      {R"({"ms":"5"})", R"(json: field "ms": expected an integer)"},
      {R"({"ms":true})", R"(json: field "ms": expected an integer)"},
      {R"({"ms":9223372036854775808})", R"(json: field "ms": number out of range)"},
      {R"({"ms":-9223372036854775809})", R"(json: field "ms": number out of range)"},
      {R"({"ms":99999999999999999999})", R"(json: field "ms": number out of range)"},
      {R"({"client":5})", R"(json: field "client": expected a string)"},
      {R"({"client":["x"]})", R"(json: field "client": expected a string)"},
      {R"({"note":{}})", R"(json: field "note": expected a string)"},
      {R"({"live":1})", R"(json: field "live": expected true or false)"},
      {R"({"codes":{}})", R"(json: field "codes": expected a list)"},
      {R"({"codes":[1,"x"]})", R"(json: field "codes[1]": expected an integer)"},
      {R"({"codes":[1,3000000000]})", R"(json: field "codes[1]": number out of range)"},
      {R"({"weights":[]})", R"(json: field "weights": expected an object)"},
      {R"({"weights":{"a":"x"}})", R"(json: field "weights.a": expected a number)"},
      {R"({"weights":{"a":1e400}})", R"(json: field "weights.a": number out of range)"},
      {"[1]", "json: expected an object"},
      {R"("x")", "json: expected an object"},
      {"5", "json: expected an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Metric m;
    auto r = decode(c.text, m);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST(JsonDecode, FailsOnTextsThatAreNotOneValue) {
  // Offsets count bytes from zero and point at the byte that could not be accepted: in "[01]" that
  // is the 1 at offset 2. The lone surrogate is noticed only at the closing quote, offset 7, where
  // its second half had to begin. The huge exponent is given up at its tenth digit, offset 12,
  // whereas 1e400 passes parse and fails only when it is read into a double.
  const struct {
    std::string text;
    const char* want;
  } cases[] = {
      {"", "json: unexpected end of input"},
      {"   ", "json: unexpected end of input"},
      {R"({"client":"x")", "json: unexpected end of input"},
      {R"({"client":)", "json: unexpected end of input"},
      {R"({"cli)", "json: unexpected end of input"},
      {"[1,2", "json: unexpected end of input"},
      {"tru", "json: unexpected end of input"},
      {"{} x", "json: data after the value at offset 3"},
      {"{}{}", "json: data after the value at offset 2"},
      {"1 2", "json: data after the value at offset 2"},
      {R"({"a" 1})", "json: syntax error at offset 5"},
      {"{'a':1}", "json: syntax error at offset 1"},
      {"[1,]", "json: syntax error at offset 3"},
      {"NaN", "json: syntax error at offset 0"},
      {"[01]", "json: syntax error at offset 2"},
      {"\"a\tb\"", "json: syntax error at offset 2"},
      {"\"\\ud800\"", "json: syntax error at offset 7"},
      {"[1e999999999999]", "json: number out of range at offset 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Metric m;
    auto r = decode(c.text, m);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.want);
    // The whole text is parsed before any field is assigned, so even the row with a complete
    // "client":"x" and no closing brace leaves the record untouched.
    EXPECT_EQ(m.client, "unset");
  }
}

TEST(JsonDecode, RefusesDeepNestingWithoutRecursing) {
  // Far deeper than any stack would take if the parser recursed.
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  auto r = parse(deep);
  ASSERT_FALSE(r.has_value());
  // Offset 512 is the 513th bracket, the first one past the limit.
  EXPECT_EQ(r.error().message(), "json: nested too deeply at offset 512");

  const std::string ok = std::string(512, '[') + std::string(512, ']');
  EXPECT_TRUE(parse(ok).has_value());
  std::string nested;
  // Objects count towards the same limit as lists, and 513 levels is one too many.
  for (int i = 0; i < 513; ++i) nested += R"({"a":)";
  nested += "1" + std::string(513, '}');
  EXPECT_FALSE(parse(nested).has_value());
}

// A record far larger than its text: each "{}" of three bytes would take 64 KiB.
struct Wide {
  char room[64 * 1024] = {};
};
// It reads nothing and so cannot fail, which leaves the size limit as the only possible cause of
// an error in the test below.
void fromJson(Reader&, Wide&) {}

TEST(JsonDecode, ListsOfTinyTextCannotAskForGigabytes) {
  std::string many = "[";
  for (int i = 0; i < 2'000'000; ++i) many += i == 0 ? "{}" : ",{}";
  many += "]";
  // 6 MB of text; its list would take 131 GB.
  std::vector<Wide> wide;
  auto r = decode(many, wide);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "json: too many entries to read");
  EXPECT_TRUE(wide.empty());

  // The limit also holds for a list inside a map. The message then names the entry, and the map is
  // not left partly filled.
  std::map<std::string, std::vector<Wide>> nested;
  const std::string keyed = R"({"a":)" + many + "}";
  auto n = decode(keyed, nested);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().message(), "json: field \"a\": too many entries to read");
  EXPECT_TRUE(nested.empty());

  // Lists within the limit are read whole: 200,000 records of 160 bytes or so from "{}"
  // each, and a short list of large records (every text may take 64 MiB).
  std::string fewer = "[";
  for (int i = 0; i < 200'000; ++i) fewer += i == 0 ? "{}" : ",{}";
  fewer += "]";
  std::vector<Metric> small;
  ASSERT_TRUE(decode(fewer, small));
  EXPECT_EQ(small.size(), 200'000u);
  std::vector<Wide> some;
  // Two records need 128 KiB, over a hundred times the roughly 1 KB of text, but far below the 64
  // MiB that is always granted.
  ASSERT_TRUE(decode("[" + std::string("{}") + std::string(999, ' ') + ",{}]", some));
  EXPECT_EQ(some.size(), 2u);
  // The limit is of one text: every decode starts afresh.
  ASSERT_TRUE(decode("[{},{}]", some));
}

TEST(JsonDecode, ReplacesInvalidUtf8InTexts) {
  Metric m;
  auto r = decode("{\"client\":\"a\xff" "b\xe2\x82\",\"weights\":{\"k\xc0\":1}}", m);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // Each bad byte becomes its own U+FFFD: the cut-off pair e2 82 gives two, not one. The literals
  // are split before "b" because the compiler would otherwise take it as another hex digit of the
  // escape.
  EXPECT_EQ(m.client, "a\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(m.weights, (std::map<std::string, double>{{"k\xef\xbf\xbd", 1}}));

  // Escaped text is decoded, surrogate pairs included.
  ASSERT_TRUE(decode(R"({"client":"\u003c\ud83d\ude00\n\u00e9"})", m).has_value());
  EXPECT_EQ(m.client, "<\xf0\x9f\x98\x80\n\xc3\xa9");
}

TEST(JsonDecode, KeepsTheFirstFailure) {
  struct Pair {
    std::int64_t a = 0;
    std::string b = "before";
  };
  struct Reads {
    static void run(Reader& r, Pair& p) {
      r.field("a", p.a);
      r.field("b", p.b);
      // An explicit fail is dropped as well once a failure is held, so the message checked below
      // is still the one for "a".
      r.fail("a later failure");
    }
  };
  auto v = parse(R"({"a":"x","b":"y"})");
  ASSERT_TRUE(v.has_value());
  Reader r(*v);
  Pair p;
  Reads::run(r, p);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error(), R"(json: field "a": expected an integer)");
  EXPECT_EQ(p.b, "before");  // reads after the failure do nothing
}

TEST(JsonDecode, NamesThePathThroughListsAndRecords) {
  std::vector<Metric> ms;
  auto r = decode(R"([{"ms":1},{"codes":[0,0,"x"]}])", ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), R"(json: field "[1].codes[2]": expected an integer)");
  EXPECT_TRUE(ms.empty());  // a list is only taken whole

  ASSERT_TRUE(decode(R"([{"ms":1},{"ms":2}])", ms).has_value());
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(ms[1].ms, 2);
  // Each element starts from the defaults of a new Metric, not from zeros.
  EXPECT_EQ(ms[1].client, "unset");
}

TEST(JsonReader, ReadsNumbersIntoEachType) {
  auto v = parse(R"([18446744073709551615, -1, 0.1, 7, 1e400, 18446744073709551616, 300])");
  ASSERT_TRUE(v.has_value());
  Reader root(*v);

  std::uint64_t u = 0;
  root.element(0).read(u);
  EXPECT_EQ(u, std::numeric_limits<std::uint64_t>::max());
  double d = 0;
  root.element(0).read(d);
  // A double cannot hold 2^64 - 1, so both the read and this literal round to 2^64 and compare
  // equal.
  EXPECT_EQ(d, 18446744073709551615.0);
  root.element(2).read(d);
  EXPECT_EQ(d, 0.1);
  root.element(3).read(d);
  EXPECT_EQ(d, 7.0);
  std::optional<int> o;
  root.element(3).read(o);
  EXPECT_EQ(o, 7);
  ASSERT_TRUE(root.ok());

  // Each row is just outside what its target takes: -1 is below zero, 18446744073709551616 is one
  // past the uint64 maximum, 300 is above the 255 of a uint8, and 1e400 is beyond the largest
  // double. 0.1 fails for another reason, its fraction.
  const struct {
    std::size_t index;
    const char* want;
    int type;  // 0 uint64, 1 double, 2 uint8
  } failures[] = {
      {1, R"(json: field "[1]": number out of range)", 0},
      {5, R"(json: field "[5]": number out of range)", 0},
      {2, R"(json: field "[2]": expected an integer)", 0},
      {4, R"(json: field "[4]": number out of range)", 1},
      {6, R"(json: field "[6]": number out of range)", 2},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.want);
    // A reader that has failed ignores later reads, so every row needs a new one.
    Reader fresh(*v);
    Reader e = fresh.element(f.index);
    if (f.type == 0) {
      // The 5 is a marker: a failed read must leave its target as it was.
      std::uint64_t x = 5;
      e.read(x);
      EXPECT_EQ(x, 5u);
    } else if (f.type == 1) {
      double x = 5;
      e.read(x);
      EXPECT_EQ(x, 5.0);
    } else {
      std::uint8_t x = 5;
      e.read(x);
      EXPECT_EQ(x, 5);
    }
    EXPECT_EQ(fresh.error(), f.want);
  }
}

// Only a text is one: a reader that checks isString first never fails on a value of
// another kind.
TEST(JsonReader, IsStringOnlyForTexts) {
  auto v = parse(R"({"t":"x","e":"","n":null,"i":5,"b":true,"l":["x"],"o":{"x":"y"}})");
  ASSERT_TRUE(v.has_value());
  Reader r(*v);
  const struct {
    const char* key;
    bool text;
  } cases[] = {{"t", true}, {"e", true}, {"n", false}, {"i", false}, {"b", false}, {"l", false}, {"o", false}};
  for (const auto& c : cases) EXPECT_EQ(r.member(c.key)->isString(), c.text) << c.key;
  EXPECT_FALSE(r.isString());
  EXPECT_FALSE(r.member("l")->element(3).isString());  // past the end: null
  // Asking for a value's kind is not a read, so a "no" never marks the reader as failed.
  EXPECT_TRUE(r.ok());
}

TEST(JsonReader, WalksListsAndObjects) {
  auto v = parse(R"({"z":[1,2,3],"a":{"k":"v"},"m":{"2":"two","10":"ten"}})");
  ASSERT_TRUE(v.has_value());
  Reader r(*v);
  EXPECT_TRUE(r.isObject());
  EXPECT_EQ(r.size(), 3u);
  EXPECT_EQ(r.keys(), (std::vector<std::string>{"z", "a", "m"}));  // the text's order
  ASSERT_TRUE(r.member("z").has_value());
  EXPECT_TRUE(r.member("z")->isArray());
  EXPECT_EQ(r.member("z")->size(), 3u);
  EXPECT_EQ(r.member("a")->path(), "a");
  EXPECT_EQ(r.member("z")->element(1).path(), "z[1]");
  // A missing member gives an empty optional, unlike an index past the end, which gives a reader
  // on null. Callers must test the first before they dereference it.
  EXPECT_FALSE(r.member("nope").has_value());
  EXPECT_TRUE(r.member("z")->element(99).isNull());  // past the end reads as null
  EXPECT_FALSE(r.member("a")->member("k")->member("x").has_value());

  std::map<int, std::string> m;
  r.member("m")->read(m);
  EXPECT_EQ(m, (std::map<int, std::string>{{2, "two"}, {10, "ten"}}));
  boost::json::value any;
  r.member("a")->read(any);
  EXPECT_EQ(any, boost::json::parse(R"({"k":"v"})"));
  ASSERT_TRUE(r.ok());

  std::map<int, std::string> bad;
  // Keys are converted from text to the map's key type. "k" is no int, and the error carries the
  // path of the map and not of the key.
  r.member("a")->read(bad);
  EXPECT_EQ(r.error(), R"(json: field "a": bad map key)");
}

TEST(JsonReader, TellsTextsAndIntegersApart) {
  const struct {
    const char* text;
    bool string, integer;
  } cases[] = {
      {R"("5")", true, false}, {"5", false, true},          {"-5", false, true},
      {"18446744073709551615", false, true},               {"5.0", false, false},
      {"1e2", false, false},   {"-0", false, false},       {"null", false, false},
      {"[5]", false, false},   {"true", false, false},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    Reader r(*v);
    EXPECT_EQ(r.isString(), c.string) << c.text;
    // isInteger goes by how the number is written: 5.0 and 1e2 are false although whole. "-0" is
    // false too, even though it can be read into an integer as 0.
    EXPECT_EQ(r.isInteger(), c.integer) << c.text;
  }
}

TEST(JsonReader, AReaderAloneFailsOnItsOwn) {
  auto v = parse(R"({"n":"five","list":[1,2,3]})");
  ASSERT_TRUE(v.has_value());
  Reader r(*v);
  // One byte is less than a single int takes, so any non-empty list read through r itself must
  // fail.
  r.limitListBytes(1);

  Reader n = r.member("n")->alone();
  std::int64_t x = 0;
  n.read(x);
  EXPECT_FALSE(n.ok());
  EXPECT_EQ(n.error(), R"(json: field "n": expected an integer)");
  EXPECT_TRUE(r.ok());

  // No limit of the reader it came from holds it.
  std::vector<int> list;
  Reader l = r.member("list")->alone();
  l.read(list);
  EXPECT_TRUE(l.ok());
  EXPECT_EQ(list, (std::vector<int>{1, 2, 3}));
  // The same list fails through r, which proves that the limit was in force and that alone had
  // lifted it.
  r.member("list")->read(list);
  EXPECT_EQ(r.error(), R"(json: field "list": too many entries to read)");
}

TEST(JsonParse, ReadsDoublesExactly) {
  // Each of these came back one unit in the last place off from Boost's own conversion.
  const char* texts[] = {"1.3927926388013963e-143", "1.8088101387491814e-140", "5.409760742964738e+124",
                         "6.689921856898562e-217", "-2.128409656321987e-239", "0.1", "2.2250738585072014e-308",
                         "4.9406564584124654e-324", "1.7976931348623157e308"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    auto v = parse(t);
    ASSERT_TRUE(v.has_value());
    ASSERT_TRUE(v->is_double());
    // The comparison is exact on purpose. EXPECT_DOUBLE_EQ tolerates a difference of four units in
    // the last place and would hide an error of one.
    EXPECT_EQ(v->get_double(), std::strtod(t, nullptr));
  }
  auto big = parse("123456789012345678901234567890");
  ASSERT_TRUE(big.has_value());
  // Thirty digits fit no 64-bit integer, so the number is held as the nearest double.
  ASSERT_TRUE(big->is_double());
  EXPECT_EQ(big->get_double(), 123456789012345678901234567890.0);

  auto zero = parse("-0");
  ASSERT_TRUE(zero.has_value());
  ASSERT_TRUE(zero->is_double());
  // The sign bit is checked because -0.0 == 0.0 is true, so a plain comparison could not see a
  // lost sign.
  EXPECT_TRUE(std::signbit(zero->get_double()));
}

}  // namespace
}  // namespace vimbrel::json
