// What a settings change (POST /api/config) does to the other parts and the libraries,
// and the background work it starts. The composition root implements both over the
// features and libraries it owns; tests stand in for them.
//
// Thread-safety: called only by the settings change, one change at a time (the settings'
// apply lock is held throughout). cleanLookupDirs and emptyRecapCache are called holding
// the settings' lock as well: they must not call the settings back (no config(), no
// pairingOn()). The others are called after the change is stored and the settings' lock
// left; they may read the settings, but must not start another settings change.
#pragma once

#include <string>
#include <vector>

namespace vimbrel::server {

class SettingsEffects {
 public:
  virtual ~SettingsEffects() = default;

  // ---- Under the settings' lock ----
  // The lookup exceptions kept for the new media folders.
  virtual std::vector<std::string> cleanLookupDirs(const std::vector<std::string>& dirs,
                                                   const std::vector<std::string>& media) = 0;
  // Empties the recap cache held in memory (a new video-site key may find other videos).
  virtual void emptyRecapCache() = 0;

  // ---- After the save, in this order ----
  // Drops the lookup switch's blocked set.
  virtual void lookupReset() = 0;
  // The libraries' new folders: the main library's roots and the folders it skips (the
  // private ones), and the private library's roots.
  virtual void librarySetRoots(const std::vector<std::string>& media) = 0;
  virtual void librarySetSkip(const std::vector<std::string>& privateDirs) = 0;
  virtual void privateSetRoots(const std::vector<std::string>& privateDirs) = 0;
  // The metadata store's recorded misses (a new film-database key may know those titles).
  virtual void forgetMissing() = 0;
  // Removes the recap files (after a new video-site key).
  virtual void forgetRecapFiles() = 0;
};

// The library's background work that a settings change starts.
class LibraryRuns {
 public:
  virtual ~LibraryRuns() = default;
  // Replaces the running folder watchers with one per folder.
  virtual void watchFolders(const std::vector<std::string>& folders) = 0;
  // Starts a refresh in the background.
  virtual void startRefresh() = 0;
};

}  // namespace vimbrel::server
