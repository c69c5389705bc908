#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

#include "json/json.h"

namespace vimbrel::json {
namespace {

// encode -> parse -> encode must give the same bytes: what the server writes and later
// reads back (data files, caches) then stays byte-identical.
std::string againFrom(const std::string& bytes) {
  auto v = parse(bytes);
  EXPECT_TRUE(v.has_value()) << bytes << ": " << v.error().message();
  if (!v) return {};
  auto out = encode(*v);
  EXPECT_TRUE(out.has_value());
  return out ? *out : std::string();
}

TEST(JsonRoundTrip, EncodingIsStableThroughParsing) {
  const char* texts[] = {
      R"({"b":[1,-2,3.25,null,true,false],"a":{"y":{"x":[[],{}]},"":"empty key"}})",
      R"([0.1,1e21,1e20,1e-7,5e-324,1.7976931348623157e308,-0,-0.0,123456789.125,1152921504606846976])",
      R"([9223372036854775807,-9223372036854775808,18446744073709551615,18446744073709551616,1E400,-1e-400])",
      R"({"markup":"<a href=\"x\">&amp;</a>","lines":"\u2028\u2029\n\t\b\f\r\u0001\u007f","pair":"\ud83d\ude00"})",
      R"({"é":{"ü":["日本語","\u00e9"]},"E":1,"e":2,"\u0000":"nul key"})",
      R"([[[[[[[[[[[[[[[[[[[[{"deep":[[[[[["x",{}]]]]]]}]]]]]]]]]]]]]]]]]]]])",
      R"("just a text")",
      "  12  ",
  };
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    auto v = parse(t);
    ASSERT_TRUE(v.has_value()) << v.error().message();
    auto first = encode(*v);
    if (!first) {
      // The one with 1E400 reads as an infinity, which cannot be written back.
      EXPECT_EQ(first.error().message(), "json: unsupported value: +Inf");
      continue;
    }
    EXPECT_EQ(againFrom(*first), *first);
    // The indented form carries the same value.
    EXPECT_EQ(againFrom(indent(*first, "", "  ")), *first);
  }
}

TEST(JsonRoundTrip, InvalidUtf8SettlesAfterOneRound) {
  // The first encoding writes the bad bytes as \ufffd escapes; read back, they are
  // U+FFFD itself, which goes out as it is from then on.
  boost::json::value v = boost::json::array{"a\xff" "b", "\xed\xa0\x80"};
  auto first = encode(v);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, R"(["a\ufffdb","\ufffd\ufffd\ufffd"])");
  const std::string second = againFrom(*first);
  EXPECT_EQ(second, "[\"a\xef\xbf\xbd" "b\",\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"]");
  EXPECT_EQ(againFrom(second), second);
}

}  // namespace
}  // namespace vimbrel::json
