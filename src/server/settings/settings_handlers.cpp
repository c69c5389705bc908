// GET and POST /api/config, and GET /api/browse.
#include "server/settings/settings.h"

#include <boost/json.hpp>  // json::Reader reads boost::json values
#include <algorithm>
#include <filesystem>
#include <optional>

#include "base/format.h"
#include "base/os.h"
#include "base/text.h"
#include "http/response.h"
#include "log/log.h"
#include "server/answers.h"
#include "server/lan/interface_addresses.h"
#include "server/seams/null_backups.h"
#include "server/seams/null_connect_service.h"
#include "server/seams/null_friends.h"
#include "server/seams/null_guest_shares.h"
#include "server/seams/null_private_folders.h"
#include "server/seams/null_remote_access.h"
#include "server/seams/null_updates.h"
#include "server/settings/autostart.h"
#include "server/settings/browse.h"

namespace vimbrel::server {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBodyCap = 65536;

// The optional members of a change: absent or null leaves the setting as it is.
struct Change {
  std::optional<std::vector<std::string>> mediaDirs;
  std::optional<std::vector<std::string>> privateDirs;
  std::optional<std::string> tmdbKey;
  std::optional<bool> lan;
  std::optional<std::string> youtubeKey;
  std::optional<bool> autostart;
  std::optional<bool> pairing;
  std::optional<bool> remote;
  std::optional<Backup> backup;
  std::optional<bool> autoUpdate;
  std::optional<bool> lookup;
  std::optional<std::vector<std::string>> noLookupDirs;
};

template <class F>
void fields(F& f, Change& x) {
  f("mediaDirs", x.mediaDirs);
  f("privateDirs", x.privateDirs);
  f("tmdbKey", x.tmdbKey);
  f("lan", x.lan);
  f("youtubeKey", x.youtubeKey);
  f("autostart", x.autostart);
  f("pairing", x.pairing);
  f("remote", x.remote);
  f("backup", x.backup);
  f("autoUpdate", x.autoUpdate);
  f("lookup", x.lookup);
  f("noLookupDirs", x.noLookupDirs);
}

std::string trimBlanks(std::string_view s) { return std::string(text::trim(s, text::kWhiteSpace)); }

// The entries with their surrounding blanks removed, empty ones dropped.
std::vector<std::string> trimmedEntries(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    std::string t = trimBlanks(e);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// The cleaned entries, each once (the first spelling of a folder wins).
std::vector<std::string> cleanedEntries(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    std::string c = cleanFolder(e);
    bool seen = false;
    for (const auto& o : out) seen = seen || o == c;
    if (!seen) out.push_back(std::move(c));
  }
  return out;
}

// A folder the server can use: an absolute path that names an existing folder. A NUL
// byte would end the path early for the system (so "/srv\0x" would pass for "/srv"), and
// a relative path would depend on the server's working folder.
bool usableFolder(const std::string& entry) {
  return entry.find('\0') == std::string::npos && entry.starts_with('/') && isDir(cleanFolder(entry));
}

bool contains(const std::vector<std::string>& list, const std::string& folder) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return sameFolder(e, folder); });
}

std::vector<std::string> joined(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// A new list of folders: trimmed; every folder that was not configured before must be
// usable. The refusal's text, or the cleaned list.
std::expected<std::vector<std::string>, std::string> checkedFolders(const std::vector<std::string>& given,
                                                                    const std::vector<std::string>& current) {
  const std::vector<std::string> trimmed = trimmedEntries(given);
  for (const auto& added : newlyAdded(current, trimmed)) {
    if (!usableFolder(added)) return std::unexpected(added + " is not a folder");
  }
  return cleanedEntries(trimmed);
}

Result<std::string> programPath() {
  auto path = os::executablePath();
  if (!path) return fail(errorf("find the program's own file: %w", path.error()));
  return path;
}

// One block of the settings answer, encoded by the part's `write`; the default (the
// part's Null form) when the part wrote nothing that reads as one JSON value.
template <class Source, class... Args>
std::string blockText(const char* name, const Source& part, const Source& fallback,
                      void (Source::*write)(json::Writer&, const Args&...) const, const Args&... args) {
  {
    json::Writer w;
    (part.*write)(w, args...);
    if (!w.failed() && !w.text().empty() && json::parse(w.text())) return w.take();
    log::logf("settings: the %s block is not one JSON value; the default is shown", name);
  }
  json::Writer w;
  (fallback.*write)(w, args...);
  return w.take();
}

// Already encoded JSON, written as it is.
struct Encoded {
  std::string text;
};
// Explicit: not a record but a whole value, written as it was encoded.
void toJson(json::Writer& w, const Encoded& e) { w.raw(e.text); }

}  // namespace

void Settings::handleGetConfig(http::Request&, http::ResponseWriter& w) {
  const Config c = config();
  const Needs& p = needs_;

  std::string devicesText;
  {
    json::Writer dw;
    p.devices.writeDevicesList(dw);
    devicesText = !dw.failed() && !dw.text().empty() && json::parse(dw.text()) ? dw.take() : std::string("[]");
  }

  json::Writer out;
  out.beginObject();
  out.field("mediaDirs", c.MediaDirs);
  out.key("privateDirs");
  if (c.PrivateDirs.empty()) {
    out.null();
  } else {
    out.value(c.PrivateDirs);
  }
  out.field("unreachable", unreachable({c.mediaDirs(), c.PrivateDirs}));
  out.key("private");
  out.raw(blockText("private", p.privateFolders, nullPrivateFolders(), &PrivateFolders::writeStatus));
  out.field("hasTmdbKey", !c.TMDBKey.empty());
  out.field("hasYoutubeKey", !c.YouTubeKey.empty());
  out.field("lookup", !c.NoLookup);
  out.field("noLookupDirs", c.NoLookupDirs);
  out.field("lan", c.LAN);
  const std::vector<std::string> served = p.homeNetwork.lanAddresses();
  out.field("addresses", served);
  out.field("sharedAddresses", sharedOnes(served));
  out.field("canImport", p.imports.canImport());
  out.field("canPlex", p.imports.canPlex());
  out.field("remote", c.Remote);
  out.key("remoteStatus");
  out.raw(blockText("remoteStatus", p.remoteAccess, nullRemoteAccess(), &RemoteAccess::writeStatus));
  out.key("connect");
  out.raw(blockText("connect", p.connect, nullConnectService(), &ConnectService::writeView));
  out.field("pairing", c.Pairing);
  out.field("pairCode", p.devices.pairCode());
  out.key("devices");
  out.raw(devicesText);
  out.key("shares");
  out.raw(blockText("shares", p.shares, nullGuestShares(), &GuestShares::writeList));
  out.key("friends");
  out.raw(blockText("friends", p.friends, nullFriends(), &Friends::writeView));
  out.field("canAutostart", true);
  out.field("autostart", autostartPresent());
  out.field("builtinTmdb", !p.keys.filmDatabase().empty());
  out.field("builtinYoutube", !p.keys.videoSite().empty());
  out.field("suggested", suggestedDirs());
  out.key("backup");
  out.raw(blockText("backup", p.backups, nullBackups(), &Backups::writeStatus, c));
  out.key("update");
  out.raw(blockText("update", p.updates, nullUpdates(), &Updates::writeStatus, c));
  out.endObject();
  if (out.failed()) {
    http::writeError(w, 500, "cannot encode");
    return;
  }
  writeJSON(w, Encoded{out.take()});
}

// A change as its steps hand it on: the body as read, then its lists and backup as checked.
struct Settings::ConfigEdit {
  Change change;
  std::vector<std::string> media;
  std::vector<std::string> privateDirs;
  std::optional<Backup> backup;
};

// What a stored change left to do: the configuration as stored, and what changed in it.
struct Settings::StoredConfig {
  Config next;
  bool privateChanged = false;
  bool remoteChanged = false;
};

namespace {

// Media folders are only ever read: backups written into one would turn up in its scans.
bool backupInsideMedia(const std::string& dir, const std::vector<std::string>& media,
                       const std::vector<std::string>& privateDirs) {
  return !dir.empty() && insideAny(cleanFolder(dir), joined(media, privateDirs));
}

constexpr std::string_view kBackupInsideMedia = "backups cannot go inside a media folder: Vimbrel only reads those";

}  // namespace

void Settings::handleSetConfig(http::Request& r, http::ResponseWriter& w) {
  ConfigEdit edit;
  if (auto read = readJSON(r, kBodyCap, edit.change); !read) {
    http::writeError(w, 400, read.error().message());
    return;
  }
  if (auto refused = checkEdit(edit)) {
    http::writeError(w, refused->status, refused->message);
    return;
  }
  if (auto refused = applySwitches(edit)) {
    http::writeError(w, refused->status, refused->message);
    return;
  }
  {
    MutexLock apply(applying_);
    auto stored = storeEdit(edit);
    if (!stored) {
      http::writeError(w, stored.error().status, stored.error().message);
      return;
    }
    applyEffects(edit, *stored);
  }

  needs_.runs.startRefresh();
  w.writeHeader(204);
}

// Everything is checked on a copy, without the mutex.
std::optional<Settings::Refusal> Settings::checkEdit(ConfigEdit& edit) const {
  const Change& change = edit.change;
  const Config cur = config();

  edit.media = cur.mediaDirs();
  if (change.mediaDirs) {
    auto checked = checkedFolders(*change.mediaDirs, cur.mediaDirs());
    if (!checked) return Refusal{400, checked.error()};
    edit.media = std::move(*checked);
  }
  if (!dataDir_.empty()) {
    if (auto ok = checkMediaDirs(edit.media, dataDir_); !ok) return Refusal{400, ok.error().message()};
  }

  edit.privateDirs = cur.PrivateDirs;
  if (change.privateDirs) {
    auto checked = checkedFolders(*change.privateDirs, cur.PrivateDirs);
    if (!checked) return Refusal{400, checked.error()};
    edit.privateDirs = std::move(*checked);
    if (!dataDir_.empty()) {
      if (auto ok = checkMediaDirs(edit.privateDirs, dataDir_); !ok) return Refusal{400, ok.error().message()};
    }
  }

  if (change.backup) {
    static constexpr std::string_view kEvery[] = {"", "hour", "day", "week", "month"};
    if (std::find(std::begin(kEvery), std::end(kEvery), change.backup->every) == std::end(kEvery)) {
      return Refusal{400, "backups can be made every hour, day, week or month"};
    }
    Backup b{change.backup->every, trimBlanks(change.backup->dir)};
    if (!b.dir.empty()) {
      b.dir = cleanFolder(b.dir);
      if (!usableFolder(b.dir)) return Refusal{400, b.dir + " is not a folder"};
    }
    edit.backup = std::move(b);
  }

  if (backupInsideMedia(edit.backup ? edit.backup->dir : cur.backup.dir, edit.media, edit.privateDirs)) {
    return Refusal{400, std::string(kBackupInsideMedia)};
  }
  return std::nullopt;
}

// The switches that act at once, before anything is stored: a later refusal leaves them
// changed.
std::optional<Settings::Refusal> Settings::applySwitches(const ConfigEdit& edit) {
  const Change& change = edit.change;
  if (change.autostart && *change.autostart != autostartPresent()) {
    Result<void> set = [&]() -> Result<void> {
      if (!*change.autostart) return setAutostart(false, "");
      auto self = programPath();
      if (!self) return fail(self.error());
      return setAutostart(true, *self);
    }();
    if (!set) {
      log::logf("settings: %v", set.error());
      // The settings page recognises this very sentence, on every system.
      return Refusal{500, "could not change the Windows startup setting"};
    }
  }

  if (change.lan && *change.lan != config().LAN) {
    if (auto ok = needs_.homeNetwork.setLAN(*change.lan); !ok) return Refusal{400, ok.error().message()};
  }
  return std::nullopt;
}

// The request's keys go onto the configuration as it is now, not onto the copy the checks
// used, so a change made meanwhile (by another request or by the set-up guide) to a
// setting this request did not name survives.
std::expected<Settings::StoredConfig, Settings::Refusal> Settings::storeEdit(const ConfigEdit& edit) {
  const Change& change = edit.change;
  MutexLock lock(mu_);
  const Config& prev = cfg_;
  StoredConfig s;
  Config& next = s.next;
  next = cfg_;
  if (change.mediaDirs) next.MediaDirs = edit.media;
  s.privateChanged = change.privateDirs && edit.privateDirs != prev.PrivateDirs;
  if (change.privateDirs) next.PrivateDirs = edit.privateDirs;
  // A folder cannot be both: private wins.
  if (next.MediaDirs) {
    std::erase_if(*next.MediaDirs, [&](const std::string& m) { return contains(next.PrivateDirs, m); });
  }
  if (edit.backup) next.backup = *edit.backup;
  if (change.autoUpdate) next.NoAutoUpdate = !*change.autoUpdate;
  if (change.lookup) next.NoLookup = !*change.lookup;
  next.NoLookupDirs =
      needs_.effects.cleanLookupDirs(change.noLookupDirs ? *change.noLookupDirs : prev.NoLookupDirs, next.mediaDirs());
  if (change.tmdbKey) next.TMDBKey = trimBlanks(*change.tmdbKey);
  if (change.youtubeKey) next.YouTubeKey = trimBlanks(*change.youtubeKey);
  if (change.lan) next.LAN = *change.lan;
  if (change.pairing) next.Pairing = *change.pairing;
  if (change.remote) next.Remote = *change.remote;
  s.remoteChanged = next.Remote != prev.Remote;

  if (backupInsideMedia(next.backup.dir, next.mediaDirs(), next.PrivateDirs)) {
    // The backup test again, on the lists as they are now stored.
    return std::unexpected(Refusal{400, std::string(kBackupInsideMedia)});
  }
  if (!dataDir_.empty()) {
    // Memory and file stay together: a change that could not be saved is not made.
    // (Kept in memory only, a folder would show as private while the library, never
    // told, still shows what is in it.)
    if (auto saved = saveConfig((fs::path(dataDir_) / "config.json").string(), next); !saved) {
      return std::unexpected(Refusal{500, saved.error().message()});
    }
  }
  cfg_ = next;
  if (change.youtubeKey) needs_.effects.emptyRecapCache();
  return s;
}

// The effects, in this order, with the lists as stored; under applying_.
void Settings::applyEffects(const ConfigEdit& edit, const StoredConfig& stored) {
  const Needs& p = needs_;
  const Config& next = stored.next;
  const std::vector<std::string>& storedMedia = next.mediaDirs();
  if (stored.remoteChanged) p.remoteAccess.setRemote(next.Remote);
  std::vector<std::string> nowPrivate;
  if (stored.privateChanged) nowPrivate = p.privateFolders.itemsUnder(next.PrivateDirs);
  p.effects.lookupReset();
  p.effects.librarySetRoots(storedMedia);
  p.effects.librarySetSkip(next.PrivateDirs);
  p.effects.privateSetRoots(next.PrivateDirs);
  if (stored.privateChanged) {
    p.privateFolders.purgeCache();
    p.privateFolders.forget(nowPrivate);
  }
  p.runs.watchFolders(storedMedia);
  if (edit.change.tmdbKey) p.effects.forgetMissing();
  if (edit.change.youtubeKey) p.effects.forgetRecapFiles();
}

namespace {

struct Listing {
  std::string path;
  std::optional<std::string> parent;  // only for a folder's listing
  std::vector<BrowseDir> dirs;
};

// Explicit: an answer only, whose "hasParent" says that "parent" is there.
void toJson(json::Writer& w, const Listing& l) {
  w.beginObject();
  w.field("path", l.path);
  if (l.parent) {
    w.field("parent", *l.parent);
    w.field("hasParent", true);
  }
  w.field("dirs", l.dirs);
  w.endObject();
}

}  // namespace

void Settings::handleBrowse(http::Request& r, http::ResponseWriter& w) {
  const std::string given = r.query("path");
  if (given.empty()) {
    writeJSON(w, Listing{"", std::nullopt, browseRoots()});
    return;
  }
  // A relative path would be taken from the server's working folder, which means nothing
  // to the person picking; a name that is not UTF-8 could not be sent back.
  if (!given.starts_with('/') || given.find('\0') != std::string::npos || !text::validUtf8(given)) {
    http::writeError(w, 400, kCannotOpen);
    return;
  }
  const std::string folder = cleanFolder(given);
  auto dirs = browseFolder(folder);
  if (!dirs) {
    http::writeError(w, 400, kCannotOpen);
    return;
  }
  writeJSON(w, Listing{folder, parentFolder(folder), std::move(*dirs)});
}

}  // namespace vimbrel::server
