// The boxed tools may read the folders of both libraries: those the server starts with,
// and those a change of the settings gives each library.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "proc/sandbox_testing.h"
#include "server/server.h"
#include "server/settings/config.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;

TEST(ToolReads, TheFoldersOfBothLibrariesFollowTheSettings) {
  proc::resetForTesting();
  testing::TempDir dir;
  const std::string media = dir / "media", secret = dir / "secret", films = dir / "films";
  for (const std::string& f : {media, secret, films}) fs::create_directories(f);
  Config cfg;
  cfg.MediaDirs = std::vector<std::string>{media};
  cfg.PrivateDirs = {secret};
  auto made = Server::create(dir / "data", "CP1255", 8686, web::Files::embedded(), cfg);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  Server& s = **made;
  EXPECT_EQ(proc::mediaFoldersForTesting(), (std::vector<std::string>{media, secret}));

  s.ownSettingsEffects().librarySetRoots({films});
  EXPECT_EQ(proc::mediaFoldersForTesting(), (std::vector<std::string>{films, secret}));
  s.ownSettingsEffects().privateSetRoots({});
  EXPECT_EQ(proc::mediaFoldersForTesting(), (std::vector<std::string>{films}));
  proc::resetForTesting();
}

}  // namespace
}  // namespace vimbrel::server
