// Which limit a request gets (the profile header, else the device's last profile), the
// device notes, and the one test by title key that every list of titles asks.
#include "server/ages/limits.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "server/ages/age_store.h"
#include "server/front/marks.h"
#include "server/seams/null_friends.h"
#include "server/server.h"
#include "support/fake_clock.h"
#include "support/http_testing.h"
#include "support/make_server.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

using testing::RequestSpec;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* P = "X-Vimbrel-Profile";
constexpr const char* D = "X-Vimbrel-Device";

class Limits : public ::testing::Test {
 protected:
  testing::TempDir data;
  std::int64_t now = 1'800'000'000;
  testing::SecondsClock<std::int64_t> fakeClock{now};
  std::unique_ptr<Server> s;
  http::Handler front;

  void SetUp() override {
    Server::Parts parts;
    parts.clock = &fakeClock;
    s = ::vimbrel::testing::makeServer(data.path(), Config{}, std::move(parts));
    ASSERT_TRUE(s);
    front = s->handler();
  }

  // The session the owner makes profiles as (an adult's, once made): while a profile has
  // an age level, a request that names none makes only profiles of the strictest level.
  std::string ownerToken;

  // A new profile's session token.
  std::string profile(const std::string& name, const std::string& level) {
    auto call = [&](const std::string& target, const std::string& body) {
      Headers headers = {{"Host", "127.0.0.1:8686"}, {"Content-Type", "application/json"}};
      if (!ownerToken.empty()) headers.emplace_back(P, ownerToken);
      return testing::run(front, RequestSpec{.method = "POST", .target = target, .headers = headers, .body = body});
    };
    auto made = call("/api/profiles", R"({"name":")" + name + R"(","level":")" + level + R"("})");
    const boost::json::value answer = boost::json::parse(made.body());
    std::string id;
    for (const auto& v : answer.at("profiles").as_array()) {
      if (v.at("name").as_string() == name) id = v.at("id").as_string();
    }
    auto chosen = call("/api/profiles/select", R"({"id":")" + id + R"("})");
    return std::string(boost::json::parse(chosen.body()).at("token").as_string());
  }

  // The limit the handlers behind withLimits see (-1: none).
  int maxOf(Headers headers, const std::string& remote, bool guest = false, bool outside = false) {
    int seen = -2;
    http::Handler probe = withLimits(s->viewers(), s->ages(), [&](http::Request& r, http::ResponseWriter&) {
      const AgeLimit* l = limitOf(r);
      seen = l != nullptr ? l->max : -1;
      if (l != nullptr) {
        EXPECT_EQ(l->s, &s->ages().store());
      }
    });
    http::Request r = testing::makeRequest(RequestSpec{.target = "/api/media/x", .headers = std::move(headers),
                                                       .remoteAddr = remote});
    if (guest) r.setMark(guestKey, devices::PairedDevice{.guest = true, .id = "abcd1234"});
    if (outside) r.setMark(outsideKey, true);
    testing::Recorder rec;
    probe(r, rec);
    return seen;
  }
};

// The main library's items as a list the test holds and reorders. It keeps no count of
// its changes, so it answers a new one each time: the list is read afresh at every ask.
class ListItems final : public LibraryItems {
 public:
  explicit ListItems(const std::vector<media::Item>& list) : list_(list) {}
  std::vector<media::Item> items() const override { return list_; }
  std::uint64_t generation() const override { return ++asked_; }

 private:
  const std::vector<media::Item>& list_;
  mutable std::uint64_t asked_ = 0;
};

// Certifications of the titles the test names; no artwork, nothing to fetch.
class NamedCerts final : public Certifications {
 public:
  explicit NamedCerts(std::function<std::optional<meta::Certification>(const std::string&)> of) : of_(std::move(of)) {}
  std::optional<meta::Certification> cert(const std::string& key) const override { return of_(key); }
  void artOf(const ArtVisit&) const override {}
  std::uint64_t generation() const override { return 0; }
  int topUpCerts(const std::string&, int) override { return 0; }
  int retryMisses(const std::vector<media::Info>&, const std::string&, int) override { return 0; }

 private:
  std::function<std::optional<meta::Certification>(const std::string&)> of_;
};

// A friend hub that knows no title and answers the age question as the test says; until
// it does, as no hub at all.
class AskedHub final : public NullFriends {
 public:
  bool keyAllowed(const AgeLimit* limit, std::string_view key) const override {
    return answer ? answer(limit, key) : NullFriends::keyAllowed(limit, key);
  }
  std::function<bool(const AgeLimit* limit, std::string_view key)> answer;
};

TEST_F(Limits, WithoutAnyLevelNoRequestHasALimit) {
  const std::string mum = profile("Mum", "");
  EXPECT_FALSE(s->ages().limited());
  EXPECT_EQ(maxOf({{P, mum}}, "127.0.0.2:1"), -1);
  EXPECT_EQ(maxOf({{P, "0123"}}, "127.0.0.2:1"), -1);
  EXPECT_EQ(maxOf({}, "192.168.1.9:1"), -1);
}

TEST_F(Limits, TheProfileHeaderElseTheDevicesLastProfile) {
  const std::string mum = profile("Mum", "");
  ownerToken = mum;
  const std::string kid = profile("Kid", "kids");
  const std::string teen = profile("Teen", "teens");
  ASSERT_TRUE(s->ages().limited());
  const std::string token(48, 'a');
  struct Step {
    const char* name;
    Headers headers;
    std::string remote;
    int max;
    bool guest = false;
    bool outside = false;
  };
  // In order: each step's note stays for the steps after it.
  const Step steps[] = {
      {"kids header from A", {{P, kid}}, "127.0.0.2:1", 7},
      {"A without a header (a picture, a video element)", {}, "127.0.0.2:5", 7},
      {"A with an empty header", {{P, ""}}, "127.0.0.2:1", 7},
      {"A with a session that does not resolve", {{P, "00ff"}}, "127.0.0.2:1", 7},
      {"teens header from B", {{P, teen}}, "192.168.1.3:1", 14},
      {"B with an unknown session", {{P, "feed"}}, "192.168.1.3:9", 14},
      {"a device never seen: the strictest limit", {}, "192.168.1.4:1", 7},
      {"a device never seen, stale header", {{P, "feed"}}, "192.168.1.4:1", 7},
      {"an adult header from A", {{P, mum}}, "127.0.0.2:1", -1},
      {"A without a header now", {}, "127.0.0.2:1", -1},
      {"a device token with the kids header", {{P, kid}, {D, token}}, "192.168.1.5:1", 7},
      {"the same token from another address", {{D, token}}, "192.168.1.6:1", 7},
      {"that address alone has no note: the strictest limit", {}, "192.168.1.6:1", 7},
      {"a guest device, whatever it sends", {{P, kid}}, "192.168.1.7:1", -1, true},
      {"from outside with the kids header", {{P, kid}}, "203.0.113.5:1", 7, false, true},
      {"from outside without a token: no note to go by", {}, "203.0.113.5:1", 7, false, true},
  };
  for (const Step& st : steps) {
    EXPECT_EQ(maxOf(st.headers, st.remote, st.guest, st.outside), st.max) << st.name;
  }
}

TEST_F(Limits, AProfileLeavingItsLevelLiftsTheLimit) {
  ownerToken = profile("Mum", "");
  const std::string kid = profile("Kid", "kids");
  EXPECT_EQ(maxOf({{P, kid}}, "127.0.0.2:1"), 7);
  const std::string id = s->viewers().readProfiles([](const profiles::ProfileFile& f) { return f.profiles[1].ID; });
  auto rec = testing::run(
      front, RequestSpec{.method = "POST",
                         .target = "/api/profiles/" + id,
                         .headers = {{"Host", "127.0.0.1:8686"}, {"Content-Type", "application/json"}, {P, ownerToken}},
                         .body = R"({"level":""})"});
  EXPECT_EQ(rec.status(), 200) << rec.body();
  EXPECT_FALSE(s->ages().limited());
  EXPECT_EQ(maxOf({{P, kid}}, "127.0.0.2:1"), -1);
}

// A device whose last profile is not known (every device after a restart that has no
// record of one, a caller without a token) could be a child's: while any profile has an
// age level it gets the strictest limit in use, never none.
TEST_F(Limits, ADeviceWithNoKnownProfileGetsTheStrictestLimitInUse) {
  struct Step {
    const char* name;
    const char* level;
    int unknownMax;
  };
  // In order: each step adds one profile to those before it.
  const Step steps[] = {
      {"Mum", "", -1},  // no profile has a level: nothing changes
      {"Teen", "teens", 14},
      {"Kid", "kids", 7},
      {"Gran", "", 7},
  };
  for (const Step& st : steps) {
    const std::string token = profile(st.name, st.level);
    if (ownerToken.empty()) ownerToken = token;
    SCOPED_TRACE(st.name);
    EXPECT_EQ(maxOf({}, "192.168.1.40:1"), st.unknownMax) << "a caller never seen";
    EXPECT_EQ(maxOf({{P, "stale"}}, "192.168.1.41:1"), st.unknownMax) << "a stale session from a caller never seen";
    EXPECT_EQ(maxOf({{D, std::string(48, 'e')}}, "192.168.1.42:1"), st.unknownMax) << "a token never seen";
  }
  // A device whose last profile was deleted knows no profile either.
  const std::string kidId = s->viewers().readProfiles([](const profiles::ProfileFile& f) { return f.profiles[2].ID; });
  const std::string kid = [&] {
    auto chosen = testing::run(front, RequestSpec{.method = "POST",
                                                  .target = "/api/profiles/select",
                                                  .headers = {{"Host", "127.0.0.1:8686"},
                                                              {"Content-Type", "application/json"}},
                                                  .body = R"({"id":")" + kidId + R"("})"});
    return std::string(boost::json::parse(chosen.body()).at("token").as_string());
  }();
  EXPECT_EQ(maxOf({{P, kid}}, "192.168.1.43:1"), 7);
  auto gone = testing::run(front, RequestSpec{.method = "DELETE",
                                              .target = "/api/profiles/" + kidId,
                                              .headers = {{"Host", "127.0.0.1:8686"}, {P, ownerToken}}});
  ASSERT_EQ(gone.status(), 200) << gone.body();
  EXPECT_EQ(maxOf({}, "192.168.1.43:1"), 14) << "the teens limit is now the strictest";
  EXPECT_EQ(maxOf({}, "192.168.1.40:1"), 14);
}

TEST(DeviceNotes, KeysAndTheOldestNoteGoesFirst) {
  std::int64_t now = 1000;
  testing::SecondsClock<std::int64_t> clock{now};
  const std::vector<media::Item> none;
  const ListItems noItems(none);
  AgeStore ages(noItems, nullptr, nullFriends(), clock);
  ages.noteDevice("", "p0");
  EXPECT_FALSE(ages.deviceProfile(""));
  ages.noteDevice("d0", "p0");
  now += 10;
  ages.noteDevice("d1", "p1");
  now += 10;
  ages.noteDevice("d0", "p0");  // within a minute, same profile: the note keeps its time
  for (int i = 2; i < 2000; ++i) {
    ++now;
    ages.noteDevice("d" + std::to_string(i), "p");
  }
  EXPECT_EQ(ages.deviceNotes(), 2000u);
  ages.noteDevice("d2000", "p");  // the 2001st device
  EXPECT_EQ(ages.deviceNotes(), 2000u);
  EXPECT_FALSE(ages.deviceProfile("d0")) << "the oldest note";
  EXPECT_EQ(ages.deviceProfile("d1"), "p1");
  ages.noteDevice("d1", "p9");  // another profile replaces a note at once
  EXPECT_EQ(ages.deviceProfile("d1"), "p9");
  ages.noteDevice("d1", "p1");
  EXPECT_EQ(ages.deviceNotes(), 2000u) << "a known device never pushes another out";
}

TEST(DeviceKey, ATokensHashElseTheAddressOfAHomeCaller) {
  auto key = [](Headers h, bool outside) {
    http::Request r = testing::makeRequest(RequestSpec{.headers = std::move(h), .remoteAddr = "192.168.1.5:4000"});
    if (outside) r.setMark(outsideKey, true);
    return devKey(r);
  };
  const std::string t = key({{D, "tok"}}, false);
  ASSERT_EQ(t.size(), 26u);
  EXPECT_TRUE(t.starts_with("t:"));
  EXPECT_EQ(t.find_first_not_of("0123456789abcdef", 2), std::string::npos);
  EXPECT_EQ(key({{D, "tok"}}, true), t) << "the same device from anywhere";
  EXPECT_NE(key({{D, "tok2"}}, false), t);
  EXPECT_EQ(key({}, false), "a:192.168.1.5");
  EXPECT_EQ(key({}, true), "");
}

TEST(ShownTo, ByTitleKeyTheFirstItemsFileCountsElseAFriend) {
  media::Info inFine, outside;
  inFine.Path = "/m/fine/Birthday.mkv";
  inFine.Title = "Birthday";
  outside = inFine;
  outside.Path = "/m/other/Birthday.mkv";
  std::vector<media::Item> list = {std::make_shared<const media::Info>(inFine),
                                   std::make_shared<const media::Info>(outside)};
  std::vector<std::string> friendAsked;
  const ListItems items(list);
  const NamedCerts certs([](const std::string& key) -> std::optional<meta::Certification> {
    if (key == "movie:rated:0") return meta::Certification{"PG", 7};
    return std::nullopt;
  });
  AskedHub hub;
  AgeStore ages(items, &certs, hub, systemClock());
  ASSERT_TRUE(ages.setFolder("/m/fine", true));
  const AgeLimit kids{&ages, kKidsMax};
  EXPECT_TRUE(shownTo(nullptr, "movie:anything:0")) << "no limit sees everything";
  EXPECT_TRUE(shownTo(&kids, "movie:birthday:0")) << "its first item lies in the fine folder";
  EXPECT_TRUE(shownTo(&kids, inFine));
  EXPECT_FALSE(shownTo(&kids, outside)) << "an item counts by its own file";
  std::reverse(list.begin(), list.end());
  EXPECT_FALSE(shownTo(&kids, "movie:birthday:0")) << "now the first item is outside it";
  EXPECT_FALSE(shownTo(&kids, "movie:rated:0")) << "not in the library, and no friend hub";

  hub.answer = [&](const AgeLimit* l, std::string_view key) {
    friendAsked.emplace_back(key);
    return l != nullptr && key == "movie:rated:0";
  };
  EXPECT_TRUE(shownTo(&kids, "movie:rated:0"));
  EXPECT_FALSE(shownTo(&kids, "movie:unknown:0"));
  EXPECT_EQ(friendAsked, (std::vector<std::string>{"movie:rated:0", "movie:unknown:0"}));

  const AgeLimit noStore{nullptr, kTeensMax};
  EXPECT_FALSE(shownTo(&noStore, "movie:birthday:0")) << "a limit that cannot ask an age sees nothing";
  EXPECT_FALSE(artAllowed(&noStore, "a.jpg"));
  EXPECT_TRUE(artAllowed(nullptr, "a.jpg"));
}

TEST(LevelMax, OnlyTheTwoLevelsLimit) {
  EXPECT_EQ(levelMax("kids"), 7);
  EXPECT_EQ(levelMax("teens"), 14);
  for (const char* other : {"", "Kids", "adult", "kids "}) EXPECT_EQ(levelMax(other), -1) << other;
}

}  // namespace
}  // namespace vimbrel::server
