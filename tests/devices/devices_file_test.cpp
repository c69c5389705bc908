// devices.json as kept under tests/data/state: every kind of paired device, written by
// the device store's save, read back by its load and written again unchanged.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "devices/support.h"
#include "support/files.h"
#include "support/state_files.h"
#include "support/temp_dir.h"

namespace vimbrel::devices {
namespace {

using devtest::FakeClock;

// A phone, a television paired by the owner, a guest limited to two folders and a
// speed, a friend's server, and a device never noted since its pairing.
std::map<std::string, PairedDevice> household(std::int64_t now) {
  return {
      {deviceID("phone-token"),
       sealDevice("phone-token", {.name = "Dana's phone", .added = now - 86'400 * 30, .seen = now - 3600})},
      {deviceID("tv-token"),
       sealDevice("tv-token", {.name = "Living room <TV> & co", .added = now - 86'400, .seen = now - 60,
                               .by = "owner"})},
      {deviceID("guest-token"),
       sealDevice("guest-token", {.name = "סבתא",
                                  .added = now - 86'400 * 2,
                                  .guest = true,
                                  .folders = {"/media/Films", "/media/Family"},
                                  .kbps = 4000,
                                  .seen = now - 7200})},
      {deviceID("server-token"),
       sealDevice("server-token", {.name = "Friend's Vimbrel",
                                   .added = now - 86'400 * 100,
                                   .guest = true,
                                   .server = true,
                                   .screens = 3,
                                   .downloads = true,
                                   .pub = "MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=",
                                   .seen = now - 300})},
      {deviceID("quiet-token"), sealDevice("quiet-token", {.name = "Tablet", .added = now - 86'400 * 400})},
  };
}

TEST(DevicesFile, TheStoresSaveWritesTheKeptBytes) {
  testing::TempDir dir;
  FakeClock clock;
  Store s(dir.path(), clock.clock());
  StoreTestAccess::setAndSave(s, household(clock.t.load()));
  testing::expectStateFile("devices.json", testing::fileText(dir / "devices.json"));
}

TEST(DevicesFile, TheKeptBytesLoadAndSaveUnchanged) {
  testing::TempDir dir;
  testing::putStateFile("devices.json", dir.path());
  FakeClock clock;
  Store s(dir.path(), clock.clock());
  StoreTestAccess::loadAndSave(s);
  ASSERT_EQ(s.snapshot().size(), 5u);
  EXPECT_EQ(testing::fileText(dir / "devices.json"), testing::keptStateFile("devices.json"));
  // Written before devices kept their last profile: none has one.
  for (const auto& [id, d] : s.snapshot()) EXPECT_EQ(d.profile, "") << d.name;
}

// The same household after two devices chose their profiles.
std::map<std::string, PairedDevice> householdWithProfiles(std::int64_t now) {
  auto devices = household(now);
  devices[deviceID("phone-token")].profile = "0a1b2c3d4e5f";
  devices[deviceID("tv-token")].profile = "f5e4d3c2b1a0";
  return devices;
}

TEST(DevicesFile, TheStoresSaveWritesTheKeptBytesWithProfiles) {
  testing::TempDir dir;
  FakeClock clock;
  Store s(dir.path(), clock.clock());
  StoreTestAccess::setAndSave(s, householdWithProfiles(clock.t.load()));
  testing::expectStateFile("devices.profiles.json", testing::fileText(dir / "devices.json"));
}

TEST(DevicesFile, TheKeptBytesWithProfilesLoadAndSaveUnchanged) {
  testing::TempDir dir;
  testing::putStateFile("devices.profiles.json", dir.path(), "devices.json");
  FakeClock clock;
  Store s(dir.path(), clock.clock());
  StoreTestAccess::loadAndSave(s);
  EXPECT_EQ(s.snapshot(), householdWithProfiles(clock.t.load()));
  EXPECT_EQ(testing::fileText(dir / "devices.json"), testing::keptStateFile("devices.profiles.json"));
}

}  // namespace
}  // namespace vimbrel::devices
