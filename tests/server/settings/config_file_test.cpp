// config.json as kept under tests/data/state: every setting, written by saveConfig, read
// back by loadConfig and written again unchanged.
#include <gtest/gtest.h>

#include "server/settings/config.h"
#include "support/files.h"
#include "support/state_files.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

// Every block set, with the backup folder and a few switches left at their defaults.
Config household() {
  Config c;
  c.MediaDirs = std::vector<std::string>{"/media/Films", "/media/סדרות", "/mnt/disk <2> & more"};
  c.PrivateDirs = {"/home/me/Private"};
  c.TMDBKey = "0123456789abcdef0123456789abcdef";
  c.LAN = true;
  c.YouTubeKey = "AIzaSyA-key_part";
  c.Pairing = true;
  c.backup.every = "week";
  c.NoAutoUpdate = true;
  c.NoLookupDirs = {"/media/Home"};
  c.Setup = SetupState{.done = false, .skipped = true, .step = 3, .at = 1'700'000'000};
  return c;
}

TEST(ConfigStateFile, SaveConfigWritesTheKeptBytes) {
  testing::TempDir dir;
  ASSERT_TRUE(saveConfig(dir / "config.json", household()));
  testing::expectStateFile("config.json", testing::readFile(dir / "config.json").value_or(""));
}

TEST(ConfigStateFile, TheKeptBytesLoadAndSaveUnchanged) {
  testing::TempDir dir;
  testing::putStateFile("config.json", dir.path());
  const Config loaded = loadConfig(dir / "config.json");
  EXPECT_EQ(configFileBytes(loaded), configFileBytes(household()));
  ASSERT_TRUE(saveConfig(dir / "config.json", loaded));
  EXPECT_EQ(testing::readFile(dir / "config.json").value_or(""), testing::keptStateFile("config.json"));
}

}  // namespace
}  // namespace vimbrel::server
