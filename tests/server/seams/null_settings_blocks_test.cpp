// What the settings read of the parts that are not built yet: each Null form answers the
// empty state the settings page has always shown for it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "json/json.h"
#include "server/seams/null_backups.h"
#include "server/seams/null_connect_service.h"
#include "server/seams/null_friends.h"
#include "server/seams/null_guest_shares.h"
#include "server/seams/null_imports.h"
#include "server/seams/null_private_folders.h"
#include "server/seams/null_remote_access.h"
#include "server/seams/null_updates.h"
#include "server/version.h"

namespace vimbrel::server {
namespace {

// Gives each block a fresh writer, so no text carries over between cases. The failure check does
// not stop the test: the text is still taken and compared by the caller.
std::string written(const std::function<void(json::Writer&)>& write) {
  json::Writer w;
  write(w);
  EXPECT_FALSE(w.failed());
  return w.take();
}

TEST(NullSettingsBlocks, EachWritesTheEmptyForm) {
  Config cfg;
  // Only the backup and update blocks are handed this config. These two values must come back as
  // "every" and "dir", with "custom" true, while "count" stays 0.
  cfg.backup = {"week", "/b"};
  // The flag is a negative one: set to true, it goes with "auto":false in the update block.
  cfg.NoAutoUpdate = true;
  struct Case {
    const char* name;
    std::function<void(json::Writer&)> write;
    std::string want;
  };
  // The texts are compared whole, so key order and spacing count too. The update text takes its
  // version from the Version constant, so a new version needs no edit here.
  const Case cases[] = {
      {"private", [](json::Writer& w) { nullPrivateFolders().writeStatus(w); }, R"({"code":"","phones":[]})"},
      {"remoteStatus", [](json::Writer& w) { nullRemoteAccess().writeStatus(w); },
       R"({"state":"","detail":"","address":"","pinned":false})"},
      {"connect", [](json::Writer& w) { nullConnectService().writeView(w); }, R"({"code":"-","state":"off","why":""})"},
      {"shares", [](json::Writer& w) { nullGuestShares().writeList(w); }, "[]"},
      {"friends", [](json::Writer& w) { nullFriends().writeView(w); }, "[]"},
      {"backup", [&](json::Writer& w) { nullBackups().writeStatus(w, cfg); },
       R"({"every":"week","dir":"/b","custom":true,"count":0})"},
      {"update", [&](json::Writer& w) { nullUpdates().writeStatus(w, cfg); },
       std::string(R"({"version":)") + *json::encode(std::string(Version)) +
           R"(,"state":"","latest":"","auto":false,"can":false})"},
  };
  for (const Case& c : cases) EXPECT_EQ(written(c.write), c.want) << c.name;
}

TEST(NullSettingsBlocks, NothingCanBeImportedAndNoItemIsPrivate) {
  EXPECT_FALSE(nullImports().canImport());
  EXPECT_FALSE(nullImports().canPlex());
  // A folder is named here, so the empty result does not come from an empty question.
  EXPECT_TRUE(nullPrivateFolders().itemsUnder({"/p"}).empty());
}

}  // namespace
}  // namespace vimbrel::server
