/*
 * Drives a real Store on a temporary folder through its calls and checks the outcome in three
 * places: the returned values, the snapshot and the bytes of devices.json. Time comes from a clock
 * the tests set by hand, so expiry, sweeps and the ageing of seen times need no sleeping. The
 * usual path is to seed the file, open the store, move the clock, make a request and look at the
 * file. What a request changes may reach the file after the call returns, so tests call
 * waitForWrites before reading; after addDevice, forget or a load they read at once.
 */
#include "devices/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <filesystem>
#include <thread>

#include "base/text.h"
#include "devices/support.h"
#include "support/http_testing.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vimbrel::devices {
namespace {

using devtest::FakeClock;
using devtest::fileText;
using devtest::writeFile;
using vimbrel::testing::LogCapture;
using vimbrel::testing::TempDir;

constexpr std::int64_t kDay = 86400;

// GoogleTest builds a new fixture for each test, so no folder or clock reading carries over. The
// clock function given to a store points into this fixture's clock; stores are locals of the test
// bodies and so are gone before the fixture is.
class StoreTest : public ::testing::Test {
 protected:
  std::string file() const { return dir.path() + "/devices.json"; }
  // Another call gives another store on the same folder, which is how a restart is played: the new
  // store knows just what the earlier one left in devices.json.
  std::unique_ptr<Store> open() { return std::make_unique<Store>(dir.path(), clock.clock()); }
  // devices.json holding these devices, each keyed by its token's id and sealed with it.
  void seed(const std::map<std::string, PairedDevice>& byToken) {
    std::map<std::string, PairedDevice> m;
    // The seal derives the stored hash and proof key from the token, so a request bringing that
    // same token matches the entry. The token itself is not put in the file.
    for (const auto& [token, d] : byToken) m[deviceID(token)] = sealDevice(token, d);
    writeFile(file(), json::encode(m).value());
  }

  TempDir dir;
  FakeClock clock;
};

// 48 characters, the length of the tokens in pairing answers. The last one differs from the rest,
// so cutting it off or changing its case gives a really different text.
const std::string kTokenA = std::string(47, 'a') + "1";
const std::string kTokenB = std::string(47, 'b') + "2";

TEST_F(StoreTest, OldLayoutEntriesAreRekeyedAndTheFileRewritten) {
  writeFile(file(), R"({"legacy-token-1":{"name":"Old","added":5}})");
  // Set before the store opens, because the entry has no seen time and takes the clock's. With the
  // clock still at 1000 for the request, the file's bytes are predictable.
  clock.t = 1000;
  auto s = open();
  auto d = s->recognise("legacy-token-1");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "Old");
  EXPECT_EQ(d->id, "18d9db4f");
  // The exact bytes: compact, keys in order, no token, seen set when the entry was stored.
  EXPECT_EQ(fileText(file()), R"({"18d9db4fd076164d":{"name":"Old","added":5,"seen":1000,)"
                              R"("authHash":"680c6488c9da792ff8966e3d0e1883096926e9d25ea28a6e71fec3f6124ff3d3",)"
                              R"("proofKey":"58f0b93cb887f39daedcbf856de3bcd9b6294215cc0698cb6d4fe7e964c0f80f"}})");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits. What is left must be read and write for the owner alone,
  // since the file holds proof keys.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StoreTest, AFileThatIsNotJsonIsKeptAsideAndTheStoreStartsEmpty) {
  // Three ways to be unreadable: broken syntax, valid JSON that is not an object, and an object
  // whose field has the wrong type.
  for (std::string bytes : {std::string("{not json"), std::string("[1,2,3]"), std::string(R"({"x":{"name":5}})")}) {
    // Clears the copy from the previous pass, so the one found below must come from this pass.
    std::filesystem::remove(file() + ".unreadable");
    writeFile(file(), bytes);
    LogCapture logs;
    auto s = open();
    EXPECT_TRUE(s->snapshot().empty()) << bytes;
    EXPECT_EQ(fileText(file() + ".unreadable"), bytes);
    EXPECT_EQ(logs.lines(),
              std::vector<std::string>{"devices.json cannot be read; a copy was kept as devices.json.unreadable"});
    // A later pairing writes a good file in its place.
    s->addDevice(PairedDevice{.name = "New"});
    EXPECT_TRUE(json::parse(fileText(file())));
  }
}

// A directory in the file's place fails both reading and replacing, even for a user whom file
// permissions would not stop. The two log lines are the failed load and the failed save by
// addDevice; the recognise between them adds none.
TEST_F(StoreTest, AFileThatCannotBeReadIsNeverReplaced) {
  std::filesystem::create_directory(file());  // reading it fails (EISDIR)
  LogCapture logs;
  auto s = open();
  EXPECT_TRUE(s->snapshot().empty());
  const std::string token = s->addDevice(PairedDevice{.name = "TV"});
  EXPECT_TRUE(s->recognise(token)) << "the store goes on in memory";
  EXPECT_TRUE(std::filesystem::is_directory(file()));
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("devices.json cannot be read: ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("save devices: ")) << lines[1];
}

TEST_F(StoreTest, AMissingFileIsAnEmptyStore) {
  auto s = open();
  EXPECT_TRUE(s->snapshot().empty());
  EXPECT_FALSE(std::filesystem::exists(file()));
}

// The seeded seen time equals the clock, so the lookup has nothing to renew. The short id is the
// first 8 characters of the full one and is filled in on the returned copy, which leaves the
// stored entry's id empty.
TEST_F(StoreTest, RecogniseFindsTheDeviceAndHandsOutItsShortId) {
  seed({{kTokenA, {.name = "TV", .added = 1, .guest = true, .kbps = 500, .seen = clock.t}}});
  auto s = open();
  auto d = s->recognise(kTokenA);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "TV");
  EXPECT_TRUE(d->guest);
  EXPECT_EQ(d->kbps, 500);
  EXPECT_EQ(d->id, deviceID(kTokenA).substr(0, 8));
  EXPECT_EQ(s->snapshot().at(deviceID(kTokenA)).id, "") << "the short id is the request's copy only";
}

TEST_F(StoreTest, ForgedAndMalformedTokensAreUnknown) {
  // Beside kTokenA's device, one stored under the id of kTokenB but with another token's hash.
  std::map<std::string, PairedDevice> both{
      {deviceID(kTokenA), sealDevice(kTokenA, {.name = "TV", .seen = clock.t})},
      {deviceID(kTokenB), sealDevice("someone else", {.name = "X", .seen = clock.t})}};
  writeFile(file(), json::encode(both).value());
  auto s = open();
  std::string flipped = kTokenA;
  // Same length and same last character as the real token, with one letter changed in the middle.
  flipped[10] = 'b';
  const std::string upper = text::asciiUpper(kTokenA);
  // The first case finds an entry by id and must still fail on the hash, which shows that a known
  // id is not enough. The three NUL bytes need an explicit length, or the string would end at the
  // first one. The last two cases are values kept in devices.json, so reading that file does not
  // give a usable token.
  const std::string cases[] = {
      kTokenB,                       // known id, different hash
      kTokenA.substr(0, 47),         // truncated
      kTokenA + "0",                 // one too long
      flipped,                       // forged
      upper,                         // not the same text
      std::string(100 * 1024, 'a'),  // oversized
      "zzzz-not-hex-\xff\xfe",       // not hex, not UTF-8
      std::string("\0\0\0", 3),
      deviceID(kTokenA),  // the id is not the token
      sealDevice(kTokenA, {}).authHash,
  };
  // The failure message is cut to 60 characters because one case is 100 KiB long.
  for (const auto& token : cases) EXPECT_FALSE(s->recognise(token)) << token.substr(0, 60);
  EXPECT_FALSE(s->recognise(""));
  // The run of failed lookups must not have harmed the real device.
  EXPECT_TRUE(s->recognise(kTokenA));
}

TEST_F(StoreTest, ADeviceIdleFor181DaysIsDeletedOnItsNextRequest) {
  seed({{kTokenA, {.name = "Old", .seen = clock.t}}, {kTokenB, {.name = "Fresh", .seen = clock.t}}});
  auto s = open();
  ASSERT_TRUE(s->recognise(kTokenA));
  ASSERT_TRUE(s->recognise(kTokenB));
  s->waitForWrites();
  clock.advance(180 * kDay);
  // B was last noted exactly 180 days ago and is still accepted, so the limit itself counts as
  // live.
  ASSERT_TRUE(s->recognise(kTokenB));  // renews B; an hour has passed, so this also sweeps
  s->waitForWrites();
  clock.advance(kDay);
  // Less than an hour since the last sweep: the lookup itself meets the expired device.
  clock.advance(-10);
  // A was last noted at the start and is now idle for 181 days less 10 seconds, which is past the
  // limit.
  EXPECT_FALSE(s->recognise(kTokenA));
  // The removal has to reach the file before its text is searched.
  s->waitForWrites();
  EXPECT_EQ(s->snapshot().count(deviceID(kTokenA)), 0u);
  const std::string text = fileText(file());
  EXPECT_EQ(text.find(deviceID(kTokenA)), std::string::npos) << text;
  EXPECT_NE(text.find(deviceID(kTokenB)), std::string::npos) << text;
}

TEST_F(StoreTest, TheHourlySweepRemovesExpiredDevicesThatNobodyAsksFor) {
  seed({{kTokenA, {.name = "Old", .seen = clock.t}}, {kTokenB, {.name = "Fresh", .seen = clock.t}}});
  auto s = open();
  // Shows both devices loaded before time moves, so the later removal cannot be the load's doing.
  ASSERT_EQ(s->snapshot().size(), 2u);
  clock.advance(170 * kDay);
  ASSERT_TRUE(s->recognise(kTokenB));
  // A has now been idle for 170 + 11 = 181 days, B for 11. B's request triggers the sweep that
  // drops A, although no request names A.
  clock.advance(11 * kDay);
  ASSERT_TRUE(s->recognise(kTokenB));
  s->waitForWrites();
  EXPECT_EQ(s->snapshot().size(), 1u);
  EXPECT_EQ(fileText(file()).find(deviceID(kTokenA)), std::string::npos);
}

// Loading drops the expired entry and also rewrites the file, with no request needed. A seen time
// of 0 means never noted; it is not taken as a date in 1970, which would make the device long
// expired.
TEST_F(StoreTest, ExpiredDevicesLeaveAtLoad) {
  seed({{kTokenA, {.name = "Old", .seen = clock.t - 181 * kDay}}, {kTokenB, {.name = "Never noted", .seen = 0}}});
  auto s = open();
  const auto devices = s->snapshot();
  EXPECT_EQ(devices.count(deviceID(kTokenA)), 0u);
  ASSERT_EQ(devices.count(deviceID(kTokenB)), 1u);
  EXPECT_EQ(devices.at(deviceID(kTokenB)).seen, 0) << "a device never noted stays, and never expires";
  EXPECT_EQ(fileText(file()).find(deviceID(kTokenA)), std::string::npos);
}

TEST_F(StoreTest, ProofKeysOnlyOfLiveDevicesThatHaveOne) {
  const std::string kTokenC = std::string(47, 'c') + "3";
  std::map<std::string, PairedDevice> m;
  m[deviceID(kTokenA)] = sealDevice(kTokenA, {.name = "Phone", .seen = clock.t});
  m[deviceID(kTokenB)] = sealDevice(kTokenB, {.name = "Stale", .seen = clock.t - 179 * kDay});
  // Sealed first and stripped afterwards, as sealing would put the key back. That is why this map
  // is built by hand and not by seed.
  PairedDevice keyless = sealDevice(kTokenC, {.name = "Old pairing", .seen = clock.t});
  keyless.proofKey.clear();
  m[deviceID(kTokenC)] = keyless;
  writeFile(file(), json::encode(m).value());
  auto s = open();
  EXPECT_EQ(s->proofKeyOf(deviceID(kTokenA)), sha256Hex(kProofLabel, kTokenA));
  EXPECT_EQ(s->proofKeyOf(deviceID(kTokenB)), sha256Hex(kProofLabel, kTokenB));
  EXPECT_FALSE(s->proofKeyOf(deviceID(kTokenC)));
  EXPECT_FALSE(s->proofKeyOf("0000000000000000"));
  EXPECT_FALSE(s->proofKeyOf(text::asciiUpper(deviceID(kTokenA))));  // ids are lower case; callers lower them
  // Past 180 days without a note, the device has no proof any more.
  clock.advance(2 * kDay);
  // 179 + 2 = 181 days. The earlier lookup of B's key did not count as a note, or B would still be
  // live here.
  EXPECT_FALSE(s->proofKeyOf(deviceID(kTokenB)));
  EXPECT_TRUE(s->proofKeyOf(deviceID(kTokenA)));
}

// The first request turns the 0 into a real time, and from then on the ordinary idle limit applies
// to the device.
TEST_F(StoreTest, ANeverNotedDeviceIsStillKnownYearsLater) {
  seed({{kTokenA, {.name = "Box", .seen = 0}}});
  clock.advance(3650 * kDay);
  auto s = open();
  auto d = s->recognise(kTokenA);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->seen, clock.t) << "the request notes it";
}

TEST_F(StoreTest, SeenTimesMoveOnlyEveryHourOrEveryTenMinutesForAFriendsServer) {
  const std::int64_t t0 = clock.t;
  seed({{kTokenA, {.name = "Phone", .seen = t0}},
        {kTokenB, {.name = "Friend", .guest = true, .server = true, .seen = t0}}});
  auto s = open();
  // The devices must be loaded before the loop starts deleting the file they come from.
  ASSERT_EQ(s->snapshot().size(), 2u);
  // The wait counts from the device's last note. B, a server, is noted at 600, so 1199 is one
  // second early and 1200 is due. A, a phone, is noted at 3600, so 7199 is again one second early.
  struct Step {
    std::int64_t at;
    const std::string* token;
    bool writes;
  } steps[] = {
      {1, &kTokenA, false},   {599, &kTokenB, false},  {600, &kTokenB, true},  {1199, &kTokenB, false},
      {1200, &kTokenB, true}, {3599, &kTokenA, false}, {3600, &kTokenA, true}, {7199, &kTokenA, false},
  };
  for (const auto& step : steps) {
    // With the file gone beforehand, its existence after the request tells whether that request
    // wrote.
    std::filesystem::remove(file());
    clock.t = t0 + step.at;
    ASSERT_TRUE(s->recognise(*step.token));
    s->waitForWrites();
    EXPECT_EQ(std::filesystem::exists(file()), step.writes) << "at +" << step.at;
    if (step.writes) {
      EXPECT_EQ(s->snapshot().at(deviceID(*step.token)).seen, t0 + step.at);
    }
  }
}

// The number orders the snapshots: once 5 is on disk, a late 4 is dropped and 6 goes through.
// Without it a slow writer could put an older state over a newer one.
TEST_F(StoreTest, AStaleSnapshotIsNeverWritten) {
  auto s = open();
  StoreTestAccess::writeDevices(*s, "{\"five\":{}}", 5);
  StoreTestAccess::writeDevices(*s, "{\"four\":{}}", 4);
  EXPECT_EQ(fileText(file()), "{\"five\":{}}");
  StoreTestAccess::writeDevices(*s, "{\"six\":{}}", 6);
  EXPECT_EQ(fileText(file()), "{\"six\":{}}");
}

TEST_F(StoreTest, ConcurrentRequestsLeaveTheNewestStateInTheFile) {
  auto s = open();
  std::vector<std::string> tokens;
  // All tokens are made before the threads start, so the threads only read the vector.
  for (int i = 0; i < 4; ++i) tokens.push_back(s->addDevice(PairedDevice{.name = "D" + std::to_string(i)}));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < 200; ++n) {
        // Ten times in 200 rounds the clock jumps an hour, which makes the devices due for a new
        // seen time while other threads are in the store. Ten hours in all is far from expiry.
        if (i == 0 && n % 20 == 0) clock.advance(3600);
        EXPECT_TRUE(s->recognise(tokens[i]));
      }
    });
  }
  for (auto& t : threads) t.join();
  // Called after the joins, when no thread can start another write, so file and snapshot can be
  // compared.
  s->waitForWrites();
  std::map<std::string, PairedDevice> onDisk;
  ASSERT_TRUE(json::decode(fileText(file()), onDisk));
  EXPECT_EQ(onDisk, s->snapshot());
}

// Just one line is expected: the missing file is not an error at load, and the request comes too
// soon after pairing to save again.
TEST_F(StoreTest, AFailedSaveIsLoggedAndTheStoreKeepsTheChange) {
  LogCapture logs;
  Store s(dir.path() + "/missing-folder", clock.clock());
  const std::string token = s.addDevice(PairedDevice{.name = "TV"});
  EXPECT_TRUE(s.recognise(token));
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("save devices: ")) << lines[0];
}

TEST_F(StoreTest, WithoutADataFolderDevicesLiveInMemory) {
  const auto before = TempDir::namesIn(".");
  Store s("", clock.clock());
  const std::string token = s.addDevice(PairedDevice{.name = "TV"});
  // Two hours make the device due for a new seen time, so the request has a change that could be
  // saved. Comparing the working directory's names shows that no file appeared there.
  clock.advance(7200);
  EXPECT_TRUE(s.recognise(token));
  s.waitForWrites();
  EXPECT_EQ(TempDir::namesIn("."), before);
}

TEST_F(StoreTest, ForgetTakesAShortIdOfExactlyEightCharacters) {
  auto s = open();
  const std::string token = s->addDevice(PairedDevice{.name = "TV"});
  const std::string id = deviceID(token);
  EXPECT_EQ(s->forget(id), std::nullopt) << "a full id is not a short id";
  EXPECT_EQ(s->forget(id.substr(0, 7)), std::nullopt);
  EXPECT_EQ(s->forget(""), std::nullopt);
  // Picks an id that is certain not to be the device's, even if its own happens to be all zeros.
  EXPECT_EQ(s->forget(id.substr(0, 8) == "00000000" ? "11111111" : "00000000"), std::nullopt);
  ASSERT_TRUE(s->recognise(token));
  // The refused calls above left the device alone. A successful one returns the short id, rewrites
  // the file before returning and finds nothing the second time.
  EXPECT_EQ(s->forget(id.substr(0, 8)), id.substr(0, 8));
  EXPECT_FALSE(s->recognise(token));
  EXPECT_EQ(fileText(file()), "{}");
  EXPECT_EQ(s->forget(id.substr(0, 8)), std::nullopt);
}

// Added at 100, 300 and 200, so neither the order of the calls nor its reverse gives the expected
// list. The record sets no seen time, yet the friend's row shows 300. Keys and hashes stay out of
// the rows, and fields such as by, server and seen are left out where they do not apply.
TEST_F(StoreTest, DevicesListNewestFirstWithAFriendsServerFields) {
  auto s = open();
  clock.t = 100;
  s->addDevice(PairedDevice{.name = "Old phone", .added = 100});
  clock.t = 300;
  s->addDevice(PairedDevice{.name = "Friend",
                            .added = 300,
                            .guest = true,
                            .folders = {"/srv/films"},
                            .kbps = 2000,
                            .server = true,
                            .screens = 2,
                            .downloads = false,
                            .pub = "k"});
  clock.t = 200;
  s->addDevice(PairedDevice{.name = "TV", .added = 200, .by = "Noa"});
  json::Writer w;
  s->writeDevicesList(w);
  const std::string text = w.take();
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed) << text;
  const auto& rows = parsed->as_array();
  ASSERT_EQ(rows.size(), 3u);
  const auto& friendRow = rows[0].as_object();
  EXPECT_EQ(friendRow.at("name").as_string(), "Friend");
  EXPECT_EQ(friendRow.at("id").as_string().size(), 8u);
  EXPECT_EQ(friendRow.at("server").as_bool(), true);
  EXPECT_EQ(friendRow.at("screens").as_int64(), 2);
  EXPECT_EQ(friendRow.at("downloads").as_bool(), false);
  EXPECT_EQ(friendRow.at("seen").as_int64(), 300);
  EXPECT_EQ(friendRow.at("kbps").as_int64(), 2000);
  EXPECT_FALSE(friendRow.contains("by"));
  EXPECT_FALSE(friendRow.contains("pub"));
  EXPECT_FALSE(friendRow.contains("authHash"));
  const auto& tv = rows[1].as_object();
  EXPECT_EQ(tv.at("name").as_string(), "TV");
  EXPECT_EQ(tv.at("by").as_string(), "Noa");
  EXPECT_FALSE(tv.contains("server"));
  EXPECT_FALSE(tv.contains("seen"));
  EXPECT_EQ(tv.at("guest").as_bool(), false);
  EXPECT_TRUE(tv.at("folders").as_array().empty());
  EXPECT_EQ(rows[2].as_object().at("name").as_string(), "Old phone");
}

TEST_F(StoreTest, AuthQueryNamesAKnownDeviceThatHasNotExpired) {
  auto s = open();
  const std::string token = s->addDevice(PairedDevice{.name = "TV"});
  auto ok = [&](const std::string& target) {
    return s->authQueryOK(vimbrel::testing::makeRequest({.target = target}));
  };
  EXPECT_TRUE(ok("/api/media/x/subs/0?auth=" + token));
  EXPECT_FALSE(ok("/api/media/x/subs/0?auth=" + kTokenA));
  EXPECT_FALSE(ok("/api/media/x/subs/0?auth="));
  EXPECT_FALSE(ok("/api/media/x/subs/0"));
  // Beyond the idle limit, so the same link that worked above is refused.
  clock.advance(181 * kDay);
  EXPECT_FALSE(ok("/api/media/x/subs/0?auth=" + token));
}

TEST_F(StoreTest, TheLastProfileIsKeptWithTheDeviceAndOutlivesARestart) {
  seed({{kTokenA, PairedDevice{.name = "Tablet", .added = 1, .seen = clock.t.load()}},
        {kTokenB, PairedDevice{.name = "Phone", .added = 2, .seen = clock.t.load()}}});
  auto s = open();
  EXPECT_FALSE(s->lastProfile(kTokenA)) << "never chosen";
  s->noteProfile(kTokenA, "0123456789ab");
  // Notes for an unknown or empty token are dropped without creating an entry.
  s->noteProfile(std::string(47, 'c') + "3", "0123456789ab");  // no such device
  s->noteProfile("", "0123456789ab");
  EXPECT_EQ(s->lastProfile(kTokenA), "0123456789ab");
  EXPECT_FALSE(s->lastProfile(kTokenB));
  EXPECT_FALSE(s->lastProfile(std::string(47, 'c') + "3"));
  EXPECT_EQ(s->recognise(kTokenA)->profile, "0123456789ab") << "the request's copy carries it";
  s->waitForWrites();
  const std::string text = fileText(file());
  EXPECT_NE(text.find(R"("profile":"0123456789ab")"), std::string::npos) << text;
  // First and last occurrence are the same, so the word stands in the text once.
  EXPECT_EQ(text.find("profile"), text.rfind("profile")) << "only the device that chose has the field";

  // The new store is made before the old one is destroyed, so the wait above is what guarantees a
  // complete file.
  s = open();
  EXPECT_EQ(s->lastProfile(kTokenA), "0123456789ab");
  s->noteProfile(kTokenA, "ba9876543210");
  EXPECT_EQ(s->lastProfile(kTokenA), "ba9876543210") << "another choice replaces it";

  // An expired device has no profile, and a note does not bring it back.
  clock.advance(kDeviceIdle + 1);
  EXPECT_FALSE(s->lastProfile(kTokenA));
  s->noteProfile(kTokenA, "0123456789ab");
  EXPECT_FALSE(s->lastProfile(kTokenA));
}

TEST_F(StoreTest, PairCodeLastsTenMinutes) {
  auto s = open();
  const std::string code = s->pairCode();
  ASSERT_EQ(code.size(), 6u);
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
  // The code still holds at exactly 600 seconds and is replaced at 601. A fresh code could by
  // chance equal the old one, so the test compares it with the store's own field and not with the
  // earlier code.
  clock.advance(600);
  EXPECT_EQ(s->pairCode(), code);
  clock.advance(1);
  const std::string next = s->pairCode();
  EXPECT_EQ(next.size(), 6u);
  EXPECT_EQ(StoreTestAccess::code(*s), next);
}

}  // namespace
}  // namespace vimbrel::devices
