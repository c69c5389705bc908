// The composition root's side of the settings: what a settings change does to the
// server's own stores, libraries and background runs, what the settings answer reads of
// the device store, and the one place where the settings are made over their parts.

#include "meta/metadata.h"
#include "proc/sandbox.h"
#include "server/library/refresher.h"
#include "server/server.h"
#include "server/server_owned.h"
#include "server/shares/shares.h"

namespace vimbrel::server {

struct ServerOwned::SettingsLinks final : SettingsEffects, LibraryRuns, PairedDevices, GuestShares {
  explicit SettingsLinks(ServerOwned& server) : s(server) {}

  std::vector<std::string> cleanLookupDirs(const std::vector<std::string>& dirs,
                                           const std::vector<std::string>& media) override {
    return keepMediaFolders(dirs, media);
  }
  // A new video-site key may find other videos: the cache starts again. The recaps' lock
  // comes after the settings' lock.
  void emptyRecapCache() override { s.recaps->empty(); }
  void lookupReset() override { s.ages->lookupReset(); }
  void librarySetRoots(const std::vector<std::string>& media) override {
    s.lib->SetRoots(media);
    letToolsRead();
  }
  void librarySetSkip(const std::vector<std::string>& privateDirs) override { s.lib->SetSkip(privateDirs); }
  void privateSetRoots(const std::vector<std::string>& privateDirs) override {
    s.priv->SetRoots(privateDirs);
    letToolsRead();
  }
  // The boxed tools may read the folders of both libraries, and no others.
  void letToolsRead() {
    std::vector<std::string> media = s.lib->Roots();
    for (auto& folder : s.priv->Roots()) media.push_back(std::move(folder));
    proc::setMediaFolders(media);
  }
  // A new film-database key may know the titles that were not found.
  void forgetMissing() override {
    if (s.meta) s.meta->records().forgetMissing();
  }
  void forgetRecapFiles() override { s.recaps->forgetFiles(); }

  void watchFolders(const std::vector<std::string>& folders) override { s.refresher->watchFolders(folders); }
  void startRefresh() override { s.refresher->startRefresh(); }

  // The device store of the moment: New replaces the one the constructor made.
  std::string pairCode() override { return s.devices->pairCode(); }
  void writeDevicesList(json::Writer& w) override { s.devices->writeDevicesList(w); }
  // The share invites, made after the settings.
  void writeList(json::Writer& w) const override { s.shares->writeList(w); }

  ServerOwned& s;
};

void ServerOwned::makeSettings() {
  const ServerParts& p = parts;
  const SettingsStandIns& in = p.settings;
  settingsLinks = std::make_shared<SettingsLinks>(*this);
  settings = std::make_unique<Settings>(Settings::Needs{
      .keys = *p.keys,
      .homeNetwork = *p.homeNetwork,
      .remoteAccess = *p.remoteAccess,
      .privateFolders = privateFolders(),
      .connect = *in.connect,  // the server's own client unless a test gave one (makeConnect)
      .shares = in.shares != nullptr ? *in.shares : static_cast<const GuestShares&>(*settingsLinks),
      .friends = *p.friends,
      .backups = *in.backups,
      .updates = *in.updates,
      .imports = *in.imports,
      .devices = *settingsLinks,
      .effects = in.effects != nullptr ? *in.effects : *settingsLinks,
      .runs = in.runs != nullptr ? *in.runs : *settingsLinks,
  });
}

SettingsEffects& Server::ownSettingsEffects() { return *owned_->settingsLinks; }

}  // namespace vimbrel::server
