// The settings endpoints: GET and POST /api/config and the folder picker (browse.h).
//
// Folders are compared as this system compares them: letter case counts ("/m/Films" and
// "/m/films" are two folders), after cleaning (see cleanFolder). A list that a change
// names is stored cleaned, each folder once; a folder new to it must be an absolute path
// of an existing folder (folders already in it are not checked again, so an unplugged
// disk does not block saving). A change that cannot be saved is not made in memory either.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "server/config.h"

namespace vimbrel::server {

// ---- Defaults of the settings parts (settings_parts.cpp) ----
namespace settingsdefaults {

void privateStatus(json::Writer& w);                   // {"code":"","phones":[]}
void remoteStatus(json::Writer& w);                    // {"state":"","detail":"","address":"","pinned":false}
void connectView(json::Writer& w);                     // {"code":"-","state":"off","why":""}
void emptyList(json::Writer& w);                       // []
void backupStatus(json::Writer& w, const Config& c);  // the setting itself, no backups counted
void updateStatus(json::Writer& w, const Config& c);  // this version, never checked
inline bool no() { return false; }
inline void nothing() {}
inline void nothingFor(const std::vector<std::string>&) {}
inline std::vector<std::string> noItems(const std::vector<std::string>&) { return {}; }
// The lookup exceptions that name a media folder, in the media folder's spelling, each once.
std::vector<std::string> keepMediaFolders(const std::vector<std::string>& dirs, const std::vector<std::string>& media);

}  // namespace settingsdefaults

// What the settings endpoints read of other parts and hand on to them. Each member has a
// harmless default; an empty function counts as its default.
struct SettingsParts {
  // Blocks of GET /api/config. Each writes one JSON value; one that writes nothing (or
  // fails) is replaced by the default, so a faulty part cannot break the whole answer.
  std::function<void(json::Writer&)> privateStatus = settingsdefaults::privateStatus;  // "private"
  std::function<void(json::Writer&)> remoteStatus = settingsdefaults::remoteStatus;    // "remoteStatus"
  std::function<void(json::Writer&)> connectView = settingsdefaults::connectView;      // "connect"
  std::function<void(json::Writer&)> sharesList = settingsdefaults::emptyList;                // "shares"
  std::function<void(json::Writer&)> friendsView = settingsdefaults::emptyList;               // "friends"
  // "backup" and "update" get the copy of the configuration the answer is built from; they
  // are called without the server mutex, which they may take.
  std::function<void(json::Writer&, const Config&)> backupStatus = settingsdefaults::backupStatus;
  std::function<void(json::Writer&, const Config&)> updateStatus = settingsdefaults::updateStatus;
  std::function<bool()> canImport = settingsdefaults::no;       // a built-in key of the watch-history service
  std::function<bool()> canPlex = settingsdefaults::no;         // the other media server is set up here
  std::function<bool()> builtinTmdb = settingsdefaults::no;     // a built-in film-database key
  std::function<bool()> builtinYoutube = settingsdefaults::no;  // a built-in video-site key

  // Effects of POST /api/config, in the order it runs them.
  // Under the server mutex (they must not take it): the lookup exceptions kept for the
  // new media folders, and emptying the recap cache held in memory.
  std::function<std::vector<std::string>(const std::vector<std::string>& dirs, const std::vector<std::string>& media)>
      cleanLookupDirs = settingsdefaults::keepMediaFolders;
  std::function<void()> emptyRecapCache = settingsdefaults::nothing;
  // After the save, without the mutex. privateItemsUnder collects, before the libraries
  // change, the main library's items under the new private folders; forgetPrivate then
  // removes every trace of them.
  std::function<std::vector<std::string>(const std::vector<std::string>& privateDirs)> privateItemsUnder = settingsdefaults::noItems;
  std::function<void()> lookupReset = settingsdefaults::nothing;
  // The libraries' new folders; empty (the default): the server's own libraries.
  std::function<void(const std::vector<std::string>&)> librarySetRoots;
  std::function<void(const std::vector<std::string>&)> librarySetSkip;
  std::function<void(const std::vector<std::string>&)> privateSetRoots;
  std::function<void()> purgePrivateCache = settingsdefaults::nothing;
  std::function<void(const std::vector<std::string>& items)> forgetPrivate = settingsdefaults::nothingFor;
  std::function<void()> forgetMissing = settingsdefaults::nothing;  // the metadata store's recorded misses

  // The server's own steps, replaceable so that tests can watch them. Empty (the default):
  // Server::watchFolders, and Server::Refresh on a thread of its own.
  std::function<void(const std::vector<std::string>&)> watchFolders;
  std::function<void()> startRefresh;
};

// A folder as the settings store and compare it: lexically normal, without a final "/"
// ("/" itself stays). Nothing is looked up on the disk.
std::string cleanFolder(std::string_view folder);

// The entries of `next` that are not in `current`, in order and in `next`'s spelling;
// both sides are compared cleaned, letter case counting.
std::vector<std::string> newlyAdded(const std::vector<std::string>& current, const std::vector<std::string>& next);

// The folders of all lists, in order, that are not existing folders now.
std::vector<std::string> unreachable(std::initializer_list<std::vector<std::string>> lists);

}  // namespace vimbrel::server
