// The settings: the configuration (config.json of the data folder) and its endpoints,
// GET and POST /api/config, and the folder picker, GET /api/browse (browse.h).
//
// Owns: the configuration held in memory, the data folder's config.json, and the
// autostart entry (autostart.h) that the "autostart" switch writes and removes.
//
// Folders are compared as this system compares them: letter case counts ("/m/Films" and
// "/m/films" are two folders), after cleaning (see cleanFolder). A list that a change
// names is stored cleaned, each folder once; a folder new to it must be an absolute path
// of an existing folder (folders already in it are not checked again, so an unplugged
// disk does not block saving). A change that cannot be saved is not made in memory either.
//
// Thread-safety: every member may be called from any thread. The configuration is under
// mu_; readers take a copy (config) or a field (pairingOn, read) and let go. A change is
// checked on a copy without the lock, then stored under it: the file is written and the
// memory changed together, so memory never shows a change that is not on disk. Whole
// changes are serialised from the store onwards by applying_, so that the effects of two
// changes (library roots, watchers) are applied in the order the changes were stored.
//
// Lock order: applying_, then mu_. Under mu_ the change calls the effects'
// cleanLookupDirs and emptyRecapCache (effects.h), so those take only locks that come
// after mu_ (the recap cache's) and never call the settings back; nothing else goes out
// while mu_ is held. applying_ is held through the effects after the store (remote access,
// the private folders, the lookup switch, the libraries, the watchers, the metadata
// store, the recap files), which may read the settings but must not change them; it is
// never taken while mu_ is held. The home-network switch and the autostart entry are
// changed before either lock is taken, the refresh started after both are left.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "base/mutex.h"
#include "http/request.h"
#include "http/response.h"
#include "server/seams/backups.h"
#include "server/seams/built_in_keys.h"
#include "server/seams/connect_service.h"
#include "server/seams/friends.h"
#include "server/seams/guest_shares.h"
#include "server/seams/home_network.h"
#include "server/seams/imports.h"
#include "server/seams/private_folders.h"
#include "server/seams/remote_access.h"
#include "server/seams/settings.h"
#include "server/seams/updates.h"
#include "server/settings/config.h"
#include "server/settings/effects.h"
#include "server/settings/folders.h"
#include "server/settings/paired_devices.h"

namespace vimbrel::server {

class Settings final : public ConfigSource {
 public:
  // What the settings read of other parts and hand on to them.
  struct Needs {
    const BuiltInKeys& keys;  // the program's own keys: "builtinTmdb", "builtinYoutube", filmDatabaseKey
    HomeNetwork& homeNetwork;  // "addresses" and the "lan" switch
    RemoteAccess& remoteAccess;  // "remoteStatus" and the "remote" switch
    PrivateFolders& privateFolders;  // "private" and what a change of "privateDirs" asks
    // The blocks of GET /api/config of parts not built yet. Each writes one JSON value;
    // one that writes nothing (or fails) is replaced by its Null form, so a faulty part
    // cannot break the whole answer.
    const ConnectService& connect;  // "connect"
    const GuestShares& shares;      // "shares"
    const Friends& friends;         // "friends"
    const Backups& backups;         // "backup"
    const Updates& updates;         // "update"
    const Imports& imports;         // "canImport", "canPlex"
    PairedDevices& devices;         // "pairCode", "devices"
    // What POST /api/config does to the other parts and the libraries, and starts.
    SettingsEffects& effects;
    LibraryRuns& runs;
  };
  explicit Settings(Needs needs);

  // The data folder and the configuration start-up read from it (loadConfig). create calls
  // it once, before the server serves; without it the settings have no data folder
  // (nothing is saved, no folder is checked against it) and the default configuration.
  void open(std::string dataDir, Config cfg);

  // A copy of the configuration, taken under the settings' lock.
  Config config() const override;
  // The owner's "tmdbKey", else the program's own.
  std::string filmDatabaseKey() const override;
  // The "pairing" setting alone (the guard asks it often; a copy of all would cost more).
  bool pairingOn() const;
  // Runs `fn` on the configuration under the settings' lock, for readers of a field or
  // two that are asked often; `fn` must not call the settings back.
  template <class F>
  auto read(F&& fn) const {
    MutexLock lock(mu_);
    return fn(static_cast<const Config&>(cfg_));
  }

  void handleGetConfig(http::Request& r, http::ResponseWriter& w);
  void handleSetConfig(http::Request& r, http::ResponseWriter& w);
  void handleBrowse(http::Request& r, http::ResponseWriter& w);

 private:
  // The steps of handleSetConfig, in its order: check, the switches that act at once,
  // store, effects (settings_handlers.cpp).
  struct ConfigEdit;
  struct StoredConfig;
  // A change refused: the status to answer and why.
  struct Refusal {
    int status = 400;
    std::string message;
  };
  std::optional<Refusal> checkEdit(ConfigEdit& edit) const;
  std::optional<Refusal> applySwitches(const ConfigEdit& edit);
  // Under applying_, which the caller holds; takes mu_.
  std::expected<StoredConfig, Refusal> storeEdit(const ConfigEdit& edit) REQUIRES(applying_) EXCLUDES(mu_);
  void applyEffects(const ConfigEdit& edit, const StoredConfig& stored) REQUIRES(applying_) EXCLUDES(mu_);

  Needs needs_;
  // Set once by open(), before any request; read without the lock after.
  std::string dataDir_;

  mutable Mutex mu_;
  Config cfg_ GUARDED_BY(mu_);
  // Serialises whole changes from the store onwards; taken before mu_, never while
  // holding it.
  Mutex applying_ ACQUIRED_BEFORE(mu_);
};

}  // namespace vimbrel::server
