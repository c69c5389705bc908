// profiles.json and userdata.json as kept under tests/data/state: profiles with and
// without a PIN, a look and a level, their sessions, and every kind of user data, as the
// viewers save them; read back by the server's viewers at start and written again
// unchanged by their saves.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "json/json.h"
#include "profiles/profiles.h"
#include "profiles/userdata.h"
#include "server/server.h"
#include "support/fake_clock.h"
#include "support/files.h"
#include "support/http_testing.h"
#include "support/state_files.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

// Both the server's clock and the times in the sample data derive from this value, 2027-01-15
// 08:00 UTC. The kept files hold the results, so changing it breaks the byte comparisons.
constexpr std::int64_t kNow = 1'800'000'000;

// The three profiles cover a full record, one with only the required look of a name and colour,
// and one with an empty look but a level, so both present and absent fields pass through the
// encoder.
profiles::ProfileFile household() {
  profiles::ProfileFile f;
  // Salt and hash are raw bytes, not text. The explicit lengths 16 and 32 keep the zero bytes, at
  // which a plain C string would end, and the hash literal is split after \xff because the
  // following 0 would otherwise be read as part of that escape.
  f.profiles = {
      {.ID = "a1b2c3d4e5f6",
       .Name = "Dana",
       .Color = "#7c5cff",
       .Avatar = "fox",
       .Salt = std::string("\x00\x01\x02\xfe\xff salt-16-by", 16),
       .Hash = std::string("0123456789abcdef\x00\x80\xff" "0123456789abc", 32),
       .Look = R"({"bg":"dark","edge":{"on":true,"width":1.5},"size":"large"})",
       .Level = "kids"},
      {.ID = "0f0f0f0f0f0f", .Name = "סבא <Moshe> & co", .Color = "#2bb673"},
      {.ID = "b0b0b0b0b0b0", .Name = "Teen", .Color = "#ffa62b", .Look = "{}", .Level = "teens"},
  };
  // One profile has two sessions, and s-dana-tv has no entry in sessionSeen, so a session without
  // a last-seen time must survive loading and saving as well.
  f.sessions = {{"s-dana-phone", "a1b2c3d4e5f6"}, {"s-dana-tv", "a1b2c3d4e5f6"}, {"s-teen", "b0b0b0b0b0b0"}};
  f.sessionSeen = {{"s-dana-phone", kNow - 3600}, {"s-teen", kNow - 86'400 * 100}};
  return f;
}

// Holds at least one entry of each kind, with awkward values among them: a position of 0,
// fractions, Hebrew text in a key and a guest's own key.
profiles::UserData viewing() {
  profiles::UserData d;
  d.progress[""] = {{"0123456789abcdef", {.pos = 61.25, .updated = kNow - 100}}};
  d.progress["a1b2c3d4e5f6"] = {{"fedcba9876543210", {.pos = 0, .updated = kNow - 50}},
                                {"1111222233334444", {.pos = 3600.5, .updated = kNow}}};
  d.progress["guest:abcd1234"] = {{"0123456789abcdef", {.pos = 10, .updated = kNow - 10}}};
  // This stamp is above 2^53, so passing it through a double on the way to or from JSON would
  // change its last digits.
  d.list[""] = {{"show:dark", 1'799'999'000'123'456'789}};
  // A key with an empty list behind it: it has to be written and read back as present, not
  // dropped.
  d.list["a1b2c3d4e5f6"] = {};
  d.days["a1b2c3d4e5f6"] = {{"2027-01-14", 5400.75}, {"2027-01-15", 60}};
  d.titles["a1b2c3d4e5f6"] = {{"show:dark", 5000}, {"movie:שעת האפס:2020", 460.75}};
  d.cwHidden["b0b0b0b0b0b0"] = {{"movie:heat:1995", kNow - 1000}};
  return d;
}

class ViewersStateFiles : public ::testing::Test {
 protected:
  testing::TempDir data;
  std::int64_t now = kNow;
  testing::SecondsClock<std::int64_t> clock{now};
  std::unique_ptr<Server> s;

  // Reads whatever state is in the data folder, so a kept file has to be put there before this is
  // called. The clock is handed over by pointer and is declared before the server, so it outlives
  // it.
  void start() {
    Server::Parts parts;
    parts.clock = &clock;
    auto made = Server::create(data.path(), "CP1255", 8686, web::Files::embedded(), Config{}, std::move(parts));
    ASSERT_TRUE(made.has_value()) << made.error().message();
    s = std::move(*made);
  }
};

// Encodes without a server, so a failure here points to the encoding and not to loading or saving.
TEST_F(ViewersStateFiles, TheProfilesEncodingWritesTheKeptBytes) {
  auto text = json::encode(household());
  ASSERT_TRUE(text);
  testing::expectStateFile("profiles.json", *text);
}

TEST_F(ViewersStateFiles, TheKeptProfilesLoadAndSaveUnchanged) {
  testing::putStateFile("profiles.json", data.path());
  start();
  // Only the profiles are compared as values; the sessions and their last-seen times are covered
  // by the byte comparison at the end.
  ASSERT_EQ(s->viewers().readProfiles([](const profiles::ProfileFile& f) { return f.profiles; }),
            household().profiles);
  // A change that changes nothing still writes the file.
  const http::Handler front = s->guard(s->handler());
  auto rec = testing::run(front, testing::RequestSpec{.method = "POST",
                                                      .target = "/api/profiles/0f0f0f0f0f0f",
                                                      .headers = {{"Content-Type", "application/json"}},
                                                      .body = "{}",
                                                      .remoteAddr = "127.0.0.1:40000"});
  ASSERT_EQ(rec.status(), 200) << rec.body();
  // A file that cannot be read becomes an empty string, so it fails the comparison instead of
  // ending the test with an exception.
  EXPECT_EQ(testing::readFile(data / "profiles.json").value_or(""), testing::keptStateFile("profiles.json"));
}

TEST_F(ViewersStateFiles, TheViewersSaveWritesTheKeptUserData) {
  start();
  // The callback replaces all the user data at once. The file is read as soon as changeData
  // returns, so the save must be complete by then.
  ASSERT_TRUE(s->viewers().changeData([](profiles::UserData& d) {
    d = viewing();
    return true;
  }));
  testing::expectStateFile("userdata.json", testing::readFile(data / "userdata.json").value_or(""));
}

TEST_F(ViewersStateFiles, TheKeptUserDataLoadsAndSavesUnchanged) {
  testing::putStateFile("userdata.json", data.path());
  start();
  // Comparing in memory first separates a loading mistake from a writing one: bytes that differ
  // after this passed come from the save.
  ASSERT_EQ(s->viewers().readData([](const profiles::UserData& d) { return d; }), viewing());
  ASSERT_TRUE(s->viewers().changeData([](profiles::UserData&) { return true; }));
  EXPECT_EQ(testing::readFile(data / "userdata.json").value_or(""), testing::keptStateFile("userdata.json"));
}

}  // namespace
}  // namespace vimbrel::server
