// Passes: asked by a signed request, they open one private item's own addresses for six
// hours, by GET or HEAD, from the device that asked (or, without a device token, from
// its address), while the phone stays linked.
#include "devices/device.h"
#include "phones_support.h"
#include "server/front/marks.h"

namespace vimbrel::server::testing_phones {
namespace {

TEST(PrivatePass, APassOpensTheItemsAddressesFromItsDevice) {
  PhonesStore s;
  const testing::PhoneSigner phone = s.linkPhone();
  auto answer = s.askPass(phone, s.film.ID);
  ASSERT_EQ(answer.status(), 200) << answer.body();
  EXPECT_EQ(answer.sentHeader("Cache-Control"), "no-store");
  auto body = boost::json::parse(answer.body()).as_object();
  const std::string pass(body.at("pass").as_string());
  EXPECT_EQ(pass.size(), 48u);
  EXPECT_EQ(body.at("until").as_int64(), s.now + 21600);

  const std::string id = s.film.ID;
  struct Case {
    std::string what, id, target, method, token;
    bool opens;
  };
  const std::vector<Case> cases{
      {"the stream", id, "/api/media/" + id + "/stream?pp=" + pass, "GET", kToken, true},
      {"the file", id, "/api/media/" + id + "/file", "GET", kToken, true},
      {"the file's head", id, "/api/media/" + id + "/file", "HEAD", kToken, true},
      {"a POST", id, "/api/media/" + id + "/progress", "POST", kToken, false},
      {"the record, not under the item", id, "/api/media/" + id, "GET", kToken, false},
      {"another route", id, "/api/private", "GET", kToken, false},
      {"another item", s.other.ID, "/api/media/" + s.other.ID + "/file", "GET", kToken, false},
      {"the item's path under another id", s.other.ID, "/api/media/" + id + "/file", "GET", kToken, false},
      {"another device", id, "/api/media/" + id + "/file", "GET", kOtherToken, false},
      {"no device", id, "/api/media/" + id + "/file", "GET", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(s.passOpens(pass, c.id, c.target, c.method, c.token), c.opens) << c.what;
  EXPECT_FALSE(s.passOpens(pass.substr(0, 47) + (pass[47] == '0' ? "1" : "0"), id, s.fileOf(s.film)));
  EXPECT_FALSE(s.passOpens("", id, s.fileOf(s.film)));
}

TEST(PrivatePass, APassEndsAfterSixHours) {
  PhonesStore s;
  const testing::PhoneSigner phone = s.linkPhone();
  const std::string pass = s.pass(phone, s.film.ID);
  s.now += 21600;
  EXPECT_TRUE(s.passOpens(pass, s.film.ID, s.fileOf(s.film)));
  s.now += 1;
  EXPECT_FALSE(s.passOpens(pass, s.film.ID, s.fileOf(s.film)));
}

TEST(PrivatePass, ForgettingPhonesEndsEveryPassAtOnce) {
  PhonesStore s;
  const testing::PhoneSigner a = s.linkPhone("A"), b = s.linkPhone("B");
  const std::string pa = s.pass(a, s.film.ID), pb = s.pass(b, s.other.ID);
  ASSERT_TRUE(s.passOpens(pa, s.film.ID, s.fileOf(s.film)));
  s.store->forgetPhones();
  EXPECT_EQ(s.store->passCount(), 0u);
  EXPECT_FALSE(s.passOpens(pa, s.film.ID, s.fileOf(s.film)));
  EXPECT_FALSE(s.passOpens(pb, s.other.ID, s.fileOf(s.other)));
  // A phone linked again has no part in the old passes.
  s.linkPhone("C");
  EXPECT_FALSE(s.passOpens(pa, s.film.ID, s.fileOf(s.film)));
}

TEST(PrivatePass, APassAskedWithoutADeviceTokenIsBoundToTheAddress) {
  // Two callers without a device token have the same (empty) binding: the address tells
  // them apart, so one pass URL does not open the film for every token-less caller.
  PhonesStore s;
  const testing::PhoneSigner phone = s.linkPhone();
  const std::string pass = s.pass(phone, s.film.ID, "");
  EXPECT_TRUE(s.passOpens(pass, s.film.ID, s.fileOf(s.film), "GET", "", kPhoneAddress));
  EXPECT_TRUE(s.passOpens(pass, s.film.ID, s.fileOf(s.film), "GET", "", "192.168.1.20:60000"));  // another port
  EXPECT_FALSE(s.passOpens(pass, s.film.ID, s.fileOf(s.film), "GET", "", "192.168.1.21:50000"));
  EXPECT_FALSE(s.passOpens(pass, s.film.ID, s.fileOf(s.film), "GET", kToken, kPhoneAddress));
  // A pass bound to a device token follows the device to any address.
  const std::string bound = s.pass(phone, s.film.ID, kToken);
  EXPECT_TRUE(s.passOpens(bound, s.film.ID, s.fileOf(s.film), "GET", kToken, "10.9.9.9:1"));
}

TEST(PrivatePass, Refusals) {
  PhonesStore s;
  const testing::PhoneSigner phone = s.linkPhone();
  auto run = [&](std::vector<std::pair<std::string, std::string>> headers, const std::string& body) {
    return testing::run([&](http::Request& r, http::ResponseWriter& w) { s.store->handlePrivatePass(r, w); },
                        {.method = "POST",
                         .target = "/api/private/pass",
                         .headers = std::move(headers),
                         .body = body,
                         .remoteAddr = kPhoneAddress});
  };
  const std::string idBody = R"({"id":")" + s.film.ID + R"("})";
  auto signedPost = [&] { return s.signedHeaders(phone, {.method = "POST", .target = "/api/private/pass"}); };
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int status;
    std::string text;
  };
  const std::vector<Case> cases{
      {"not json", signedPost(), "{", 400, "bad request\n"},
      {"an id of the wrong type", signedPost(), R"({"id":5})", 400, "bad request\n"},
      {"over the cap", signedPost(), R"({"id":")" + std::string(1100, 'a') + R"("})", 400, "bad request\n"},
      {"no credentials", {}, idBody, 403, "link this phone first\n"},
      {"a bare key", s.bareKey(phone), idBody, 403, "link this phone first\n"},
      {"an item of the main library", signedPost(), R"({"id":"0123456789abcdef"})", 404, "404 page not found\n"},
      {"no id", signedPost(), R"({})", 404, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    auto answer = run(c.headers, c.body);
    EXPECT_EQ(answer.status(), c.status) << c.what;
    EXPECT_EQ(answer.body(), c.text) << c.what;
  }
  EXPECT_EQ(s.store->passCount(), 0u);
}

TEST(PrivatePass, TooManyPassesUntilSomeRunOut) {
  PrivateLimits limits;
  limits.passes = 2;
  PhonesStore s(limits);
  const testing::PhoneSigner phone = s.linkPhone();
  const std::string first = s.pass(phone, s.film.ID);
  s.now += 10;
  s.pass(phone, s.film.ID);
  auto refused = s.askPass(phone, s.film.ID);
  EXPECT_EQ(refused.status(), 429);
  EXPECT_EQ(refused.body(), "too many passes\n");
  // The passes given stay good; once the first has run out, there is room for one.
  EXPECT_TRUE(s.passOpens(first, s.film.ID, s.fileOf(s.film)));
  s.now += 21600 - 9;
  EXPECT_EQ(s.askPass(phone, s.film.ID).status(), 200);
  EXPECT_EQ(s.store->passCount(), 2u);
}

TEST(PrivatePass, ThePassQueryDecidesUnlessTheRequestIsSigned) {
  PhonesStore s;
  const testing::PhoneSigner phone = s.linkPhone();
  const std::string pass = s.pass(phone, s.film.ID);
  const std::string target = "/api/media/" + s.film.ID + "/stream?pp=" + pass;
  auto ok = [&](const std::string& t, std::vector<std::pair<std::string, std::string>> h) {
    auto r = testing::makeRequest(
        {.method = "GET", .target = t, .headers = std::move(h), .body = "", .remoteAddr = kPhoneAddress});
    return s.store->privateOK(r, s.film.ID);
  };
  EXPECT_TRUE(ok(target, {{"X-Vimbrel-Device", kToken}}));
  EXPECT_FALSE(ok(target, {{"X-Vimbrel-Device", kOtherToken}}));
  // A bad pass with a good signature: the signature decides.
  const std::string badPass = "/api/media/" + s.film.ID + "/stream?pp=nope";
  EXPECT_TRUE(ok(badPass, s.signedHeaders(phone, {.target = badPass})));
  // A good pass with a bad signature: refused.
  auto forged = s.signedHeaders(phone, {.target = "/elsewhere"});
  EXPECT_FALSE(ok(target, forged));
  // Signed once, no pass and a bare key: nothing.
  EXPECT_FALSE(ok("/api/media/" + s.film.ID + "/stream", s.bareKey(phone)));
}

}  // namespace
}  // namespace vimbrel::server::testing_phones
