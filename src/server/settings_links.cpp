// The composition root's side of the settings: what a settings change does to the
// server's own stores, libraries and background runs, what the settings answer reads of
// the device store, and the one place where the settings get their parts.
#include <utility>

#include "meta/store.h"
#include "server/seams/null_backups.h"
#include "server/seams/null_connect_service.h"
#include "server/seams/null_friends.h"
#include "server/seams/null_guest_shares.h"
#include "server/seams/null_home_network.h"
#include "server/seams/null_imports.h"
#include "server/seams/null_private_folders.h"
#include "server/seams/null_remote_access.h"
#include "server/seams/null_updates.h"
#include "server/seams/program_keys.h"
#include "server/server.h"

namespace vimbrel::server {

struct Server::SettingsLinks final : SettingsEffects, LibraryRuns, PairedDevices {
  explicit SettingsLinks(Server& server) : s(server) {}

  std::vector<std::string> cleanLookupDirs(const std::vector<std::string>& dirs,
                                           const std::vector<std::string>& media) override {
    return keepMediaFolders(dirs, media);
  }
  // A new video-site key may find other videos: the cache starts again. The cache is
  // under the server mutex, which comes after the settings' lock.
  void emptyRecapCache() override {
    std::lock_guard lock(s.mu_);
    s.emptyRecaps();
  }
  void lookupReset() override { s.lookupReset(); }
  void librarySetRoots(const std::vector<std::string>& media) override { s.lib_->SetRoots(media); }
  void librarySetSkip(const std::vector<std::string>& privateDirs) override { s.lib_->SetSkip(privateDirs); }
  void privateSetRoots(const std::vector<std::string>& privateDirs) override { s.priv_->SetRoots(privateDirs); }
  // A new film-database key may know the titles that were not found.
  void forgetMissing() override {
    if (s.meta_) s.meta_->ForgetMissing();
  }
  void forgetRecapFiles() override { s.forgetRecapFiles(); }

  void watchFolders(const std::vector<std::string>& folders) override { s.watchFolders(folders); }
  void startRefresh() override { s.startRefresh(); }

  // The device store of the moment: New replaces the one the constructor made.
  std::string pairCode() override { return s.devices().pairCode(); }
  void writeDevicesList(json::Writer& w) override { s.devices().writeDevicesList(w); }

  Server& s;
};

SettingsEffects& Server::ownSettingsEffects() { return *settingsLinks_; }

void Server::makeSettings() {
  Parts& p = parts_;
  if (p.homeNetwork == nullptr) p.homeNetwork = &nullHomeNetwork();
  if (p.remoteAccess == nullptr) p.remoteAccess = &nullRemoteAccess();
  if (p.privateFolders == nullptr) p.privateFolders = &nullPrivateFolders();
  if (p.friends == nullptr) p.friends = &nullFriends();
  if (p.keys == nullptr) p.keys = &programKeys();
  settingsLinks_ = std::make_shared<SettingsLinks>(*this);
  const SettingsStandIns& in = p.settings;
  settings_ = std::make_unique<Settings>(Settings::Needs{
      .keys = *p.keys,
      .homeNetwork = *p.homeNetwork,
      .remoteAccess = *p.remoteAccess,
      .privateFolders = *p.privateFolders,
      .connect = in.connect != nullptr ? *in.connect : nullConnectService(),
      .shares = in.shares != nullptr ? *in.shares : nullGuestShares(),
      .friends = *p.friends,
      .backups = in.backups != nullptr ? *in.backups : nullBackups(),
      .updates = in.updates != nullptr ? *in.updates : nullUpdates(),
      .imports = in.imports != nullptr ? *in.imports : nullImports(),
      .devices = *settingsLinks_,
      .effects = in.effects != nullptr ? *in.effects : *settingsLinks_,
      .runs = in.runs != nullptr ? *in.runs : *settingsLinks_,
  });
}

}  // namespace vimbrel::server
