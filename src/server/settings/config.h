// The configuration: config.json in the data folder, and one Config value in the
// settings (settings.h), guarded by the settings' lock. Readers take a copy
// (ConfigSource::config) once per decision; writers change it and save it while holding
// the lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "json/json.h"

namespace vimbrel::server {

// Automatic backups: "every" is "", "hour", "day", "week" or "month"; "dir" "" means the
// backups folder of the data folder.
struct Backup {
  std::string every;
  std::string dir;
};

// The set-up guide's state.
struct SetupState {
  bool done = false;
  bool skipped = false;
  int step = 0;         // 1 to 5, 0 when not set
  std::int64_t at = 0;  // Unix seconds of the guide's last change
};

// Field order is the key order of the file.
struct Config {
  std::optional<std::vector<std::string>> MediaDirs;  // null in the file until first set
  std::vector<std::string> PrivateDirs;
  std::string TMDBKey;
  bool LAN = false;
  std::string YouTubeKey;
  bool Pairing = false;
  bool Remote = false;
  Backup backup;
  bool NoAutoUpdate = false;
  bool NoLookup = false;
  std::vector<std::string> NoLookupDirs;
  std::optional<SetupState> Setup;
  bool fresh = false;  // config.json did not exist when loaded; never stored
  // config.json could not be read and could not be moved aside either: it is never
  // written over in this run (saveConfig fails). Never stored.
  bool keepFile = false;

  // The media folders, empty when never set.
  const std::vector<std::string>& mediaDirs() const;
};

template <class F>
void fields(F& f, Backup& x) {
  f.omitEmpty("every", x.every);
  f.omitEmpty("dir", x.dir);
}

template <class F>
void fields(F& f, SetupState& x) {
  f("done", x.done);
  f.omitEmpty("skipped", x.skipped);
  f.omitEmpty("step", x.step);
  f.omitEmpty("at", x.at);
}

template <class F>
void fields(F& f, Config& x) {
  // Unlike other records, a Config takes each key on its own: a key whose value has the
  // wrong type leaves its field as it was and the other keys are still taken (a block
  // such as "backup" or "setup" is one field: one bad key in it keeps the whole block).
  f.eachKeyOnItsOwn();
  f("mediaDirs", x.MediaDirs);
  f.omitEmpty("privateDirs", x.PrivateDirs);
  f("tmdbKey", x.TMDBKey);
  f("lan", x.LAN);
  f("youtubeKey", x.YouTubeKey);
  f("pairing", x.Pairing);
  f("remote", x.Remote);
  f("backup", x.backup);
  f.omitEmpty("noAutoUpdate", x.NoAutoUpdate);
  f.omitEmpty("noLookup", x.NoLookup);
  f.omitEmpty("noLookupDirs", x.NoLookupDirs);
  f.omitEmpty("setup", x.Setup);
}

// Reads config.json; never fails. A missing file: defaults with LAN on and `fresh` set.
// A file that is there but cannot be read (access denied, a folder or anything but a
// regular file, more than 16 MiB): moved aside as config.json.unreadable (moveAside)
// and defaults, LAN off, since its own "lan" and "pairing" are not known; when it cannot
// be moved, `keepFile` is set. A file that is not JSON: kept aside (keepUnreadable) and
// defaults, LAN off. A key of the wrong type keeps its default; the others are taken.
Config loadConfig(const std::string& path);

// The exact bytes of config.json: two-blank indentation, keys in field order, the
// omission rules of each field, no final line feed.
std::string configFileBytes(const Config& c);

// Saves the whole configuration to `path` (mode 0600) through the atomic writer; fails
// without writing for a configuration whose file is kept (`keepFile`).
Result<void> saveConfig(const std::string& path, const Config& c);

// "%s contains Vimbrel's data folder and cannot be a media folder" for the first folder
// that is the data folder or contains it (absolute paths, compared as the system
// compares them: case-sensitively here; by whole path elements; once as written and once
// with links resolved, either refusing). The paths need not exist.
Result<void> checkMediaDirs(const std::vector<std::string>& folders, const std::string& dataDir);

// The path exists and is a folder (links followed).
bool isDir(const std::string& path);

// The path is one of the folders or lies inside one. Callers pass cleaned paths.
bool insideAny(const std::string& path, const std::vector<std::string>& folders);

// "Videos" and "Movies" of the home folder, those that exist, in that order.
std::vector<std::string> suggestedDirs();

}  // namespace vimbrel::server
