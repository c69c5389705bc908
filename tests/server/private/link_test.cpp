// Linking a phone by the settings page's code: the answers, the one use of a code, the
// name kept, and the lock-outs of one address and of everybody.
#include <sys/stat.h>

#include "devices/device.h"
#include "phones_support.h"
#include "server/front/marks.h"
#include "support/files.h"

namespace vimbrel::server::testing_phones {
namespace {

// A code that is not the right one.
std::string wrongOf(const std::string& code) { return code == "000000" ? "000001" : "000000"; }

std::string linkBody(const std::string& code, const std::string& name = "") {
  return boost::json::serialize(boost::json::object{{"code", code}, {"name", name}});
}

TEST(PrivateLink, ARightCodeGivesAKeyOnceAndTheFileKeepsThePhone) {
  PhonesStore s;
  const std::string code = s.code();
  EXPECT_EQ(code.size(), 6u);
  EXPECT_EQ(s.code(), code);  // the same code until it is used or runs out
  auto answer = s.link(linkBody("  " + code + "\n", "  Dana's phone  "));
  ASSERT_EQ(answer.status(), 200) << answer.body();
  EXPECT_EQ(answer.sentHeader("Cache-Control"), "no-store");
  const std::string key(boost::json::parse(answer.body()).at("key").as_string());
  EXPECT_EQ(key.size(), 64u);

  const PrivateFile f = s.store->snapshot();
  ASSERT_EQ(f.phones.size(), 1u);
  const PrivatePhone& phone = f.phones.at(testing::sha256Of(key));
  EXPECT_EQ(phone.name, "Dana's phone");
  EXPECT_EQ(phone.added, s.now);
  EXPECT_EQ(phone.sigs.size(), 2u);
  EXPECT_FALSE(phone.signedOnce);

  // Indented with two blanks, for nobody but the owner.
  const std::string file = s.data / "private.json";
  EXPECT_NE(testing::fileText(file).find("\n  \"phones\": {"), std::string::npos) << testing::fileText(file);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // What the next start reads back.
  s.reopen();
  EXPECT_EQ(s.store->snapshot(), f);

  // One use.
  EXPECT_EQ(s.link(linkBody(code)).status(), 403);
  EXPECT_NE(s.code(), "");
}

TEST(PrivateLink, Answers) {
  PhonesStore s;
  const std::string code = s.code();
  struct Case {
    std::string body;
    int status;
    std::string text;
  };
  const std::vector<Case> cases{
      {"not json", 400, "bad request\n"},
      {"[1]", 400, "bad request\n"},
      {R"({"code":123456})", 400, "bad request\n"},
      {R"({"code":")" + code + R"(","name":7})", 400, "bad request\n"},
      {R"({"code":")" + code + R"(","name":")" + std::string(1100, 'n') + R"("})", 400, "bad request\n"},
      {linkBody(wrongOf(code)), 403, "wrong code\n"},
      {R"({})", 403, "wrong code\n"},
  };
  for (const Case& c : cases) {
    auto answer = s.link(c.body, "192.168.1." + std::to_string(&c - cases.data() + 30) + ":1");
    EXPECT_EQ(answer.status(), c.status) << c.body.substr(0, 60);
    EXPECT_EQ(answer.body(), c.text) << c.body.substr(0, 60);
  }
  EXPECT_TRUE(s.store->snapshot().phones.empty());
}

TEST(PrivateLink, AGuestDeviceIsABadRequest) {
  PhonesStore s;
  devices::PairedDevice guest;
  guest.guest = true;
  auto r = testing::makeRequest({.method = "POST",
                                 .target = "/api/private/link",
                                 .headers = {},
                                 .body = linkBody(s.code()),
                                 .remoteAddr = kPhoneAddress});
  r.setMark(guestKey, guest);
  testing::Recorder w;
  s.store->handlePrivateLink(r, w);
  EXPECT_EQ(w.status(), 400);
  EXPECT_TRUE(s.store->snapshot().phones.empty());
}

TEST(PrivateLink, ACodeRunsOutAfterTenMinutes) {
  PhonesStore s;
  const std::string code = s.code();
  s.now += 601;
  EXPECT_EQ(s.link(linkBody(code)).status(), 403);
  // The settings page then shows a new one, which works.
  EXPECT_EQ(s.link(linkBody(s.code())).status(), 200);
}

TEST(PrivateLink, NamesAreTrimmedAndCut) {
  PhonesStore s;
  struct Case {
    std::string sent, kept;
  };
  const std::string alef = "\xd7\x90";  // two bytes
  const std::vector<Case> cases{
      {"", "Phone"},
      {" \t ", "Phone"},
      {std::string(50, 'x'), std::string(40, 'x')},
      {std::string(39, 'x') + alef, std::string(39, 'x')},  // never half a letter
  };
  for (const Case& c : cases) {
    auto answer = s.link(linkBody(s.code(), c.sent));
    ASSERT_EQ(answer.status(), 200);
    const std::string key(boost::json::parse(answer.body()).at("key").as_string());
    EXPECT_EQ(s.store->snapshot().phones.at(testing::sha256Of(key)).name, c.kept);
  }
}

TEST(PrivateLink, AFailingRandomSourceAnswers500WithItsError) {
  PhonesStore s({}, [] { return Result<std::string>(fail("the secure random source failed: no entropy")); });
  auto answer = s.link(linkBody(s.code()));
  EXPECT_EQ(answer.status(), 500);
  EXPECT_EQ(answer.body(), "the secure random source failed: no entropy\n");
  EXPECT_TRUE(s.store->snapshot().phones.empty());
}

TEST(PrivateLink, AThousandGuessesFromOneAddressGetFiveTries) {
  PhonesStore s;
  const std::string code = s.code();
  const std::string wrong = wrongOf(code);
  int wrongCode = 0, locked = 0;
  for (int i = 0; i < 1000; ++i) {
    auto answer = s.link(linkBody(wrong));
    if (answer.status() == 403) ++wrongCode;
    if (answer.status() == 429) {
      ++locked;
      EXPECT_EQ(answer.body(), "too many wrong codes: wait a few minutes\n");
    }
  }
  EXPECT_EQ(wrongCode, 5);
  EXPECT_EQ(locked, 995);
  // The right code too is refused to that address while it is locked; another address
  // links with it.
  EXPECT_EQ(s.link(linkBody(code)).status(), 429);
  s.now += 299;
  EXPECT_EQ(s.link(linkBody(code)).status(), 429);
  EXPECT_EQ(s.link(linkBody(code), "192.168.1.99:1").status(), 200);
  // Unlocked after 300 s, with a fresh count.
  s.now += 2;
  EXPECT_EQ(s.link(linkBody(s.code())).status(), 200);
}

TEST(PrivateLink, GuessesFromFiftyAddressesLockEverybodyAndDropTheCode) {
  PhonesStore s;
  const std::string code = s.code();
  const std::string wrong = wrongOf(code);
  int wrongCode = 0;
  for (int round = 0; round < 20; ++round) {
    for (int a = 0; a < 50; ++a) {
      auto answer = s.link(linkBody(wrong), "10.0.0." + std::to_string(a + 1) + ":1");
      if (answer.status() == 403)
        ++wrongCode;
      else
        EXPECT_EQ(answer.status(), 429);
    }
  }
  EXPECT_EQ(wrongCode, 30);
  // Nobody links now, with any code, from any address.
  EXPECT_EQ(s.link(linkBody(code), "192.168.1.99:1").status(), 429);
  s.now += 301;
  // The code the guessers walked at is gone; the new one works.
  EXPECT_EQ(s.link(linkBody(code), "192.168.1.99:1").status(), 403);
  EXPECT_EQ(s.link(linkBody(s.code()), "192.168.1.98:1").status(), 200);
}

TEST(PrivateLink, WrongCodesOlderThanTenMinutesNoLongerCount) {
  PhonesStore s;
  const std::string wrong = wrongOf(s.code());
  for (int a = 0; a < 29; ++a) EXPECT_EQ(s.link(linkBody(wrong), "10.0.1." + std::to_string(a) + ":1").status(), 403);
  s.now += 600;
  EXPECT_EQ(s.link(linkBody(wrong), "10.0.2.1:1").status(), 403);
  EXPECT_EQ(s.link(linkBody(s.code()), "10.0.2.2:1").status(), 200);
}

TEST(PrivateLink, AFullTableOfAddressesRefusesNewcomersWithoutGrowing) {
  PrivateLimits limits;
  limits.addresses.table = 3;
  PhonesStore s(limits);
  const std::string wrong = wrongOf(s.code());
  for (int a = 0; a < 3; ++a) EXPECT_EQ(s.link(linkBody(wrong), "10.0.0." + std::to_string(a) + ":1").status(), 403);
  EXPECT_EQ(s.link(linkBody(s.code()), "10.0.0.9:1").status(), 429);
  // Records idle for more than 300 s (and not locked) make room.
  s.now += 301;
  EXPECT_EQ(s.link(linkBody(s.code()), "10.0.0.9:1").status(), 200);
}

}  // namespace
}  // namespace vimbrel::server::testing_phones
