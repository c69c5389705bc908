// Profiles, sessions and user data: resolving a request to its viewer, keeping
// profiles.json and userdata.json, and carrying positions over renamed files. The
// handlers of the profile routes are in profile_handlers.cpp.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "http/response.h"
#include "log/log.h"
#include "profiles/pin.h"
#include "safefile/safefile.h"
#include "server/marks.h"
#include "server/profile_state.h"
#include "server/watching.h"
#include "statefile/statefile.h"

namespace vimbrel::server {

namespace {

// Seconds a stored seen time may age before profileOf renews it. Without this pause each request
// of a session would cause a write of profiles.json.
constexpr std::int64_t kSeenRenewal = 3600;

std::string profilesPath(const std::string& dir) { return dir + "/profiles.json"; }
std::string dataPath(const std::string& dir) { return dir + "/userdata.json"; }

// An older data folder's file, read as well as it can be; it is never written again.
template <class T>
void readOlder(const std::string& path, T& out) {
  auto bytes = statefile::readIfPresent(path);
  if (!bytes || !*bytes || statefile::blank(**bytes)) return;
  // Decoded aside, so a file that fails part way leaves `out` as it was.
  T decoded;
  if (json::decode(**bytes, decoded)) {
    out = std::move(decoded);
  } else {
    log::logf("%s cannot be read; it is left as it is", std::filesystem::path(path).filename().string());
  }
}

}  // namespace

void Server::ProfileState::writeSnapshot(ProfileState& st, std::uint64_t n, const std::string& path,
                                         const std::string& text, bool unread) {
  std::lock_guard write(st.writeMu);
  // If snapshots 4 and 5 are waiting and 5 gets the lock first, `done` becomes 5 and 4 is dropped,
  // so older text never replaces newer.
  if (n < st.done) return;
  // Raised before the write is tried: an older snapshot stays skipped even when this write fails.
  st.done = n;
  if (unread) {
    log::logf("save profiles: %v", "profiles.json could not be read at start, so it is not replaced");
    return;
  }
  if (auto written = safefile::WriteFile(path, text, 0600); !written) log::logf("save profiles: %v", written.error());
}

// ---- the state and the files ----

Server::ProfileState& Server::ProfileState::of(Server& s) {
  // Shared ownership, because a write task from saveProfilesLater holds the state, with its
  // writeMu, for as long as it runs.
  if (!s.profileState_) s.profileState_ = std::make_shared<ProfileState>();
  return *s.profileState_;
}

Result<void> Server::ProfileState::saveProfiles(Server& s) {
  ProfileState& st = of(s);
  std::erase_if(s.profiles_.sessionSeen, [&](const auto& e) { return !s.profiles_.sessions.contains(e.first); });
  // Without a data folder the profiles live in memory only, and that counts as success.
  if (s.dataDir_.empty()) return {};
  auto text = json::encode(s.profiles_);
  if (!text) {
    log::logf("save profiles: %v", text.error());
    return std::unexpected(text.error());
  }
  const std::uint64_t n = ++st.seq;
  // Waits for a background write in progress, then holds the lock across its own, so queued
  // snapshots with lower numbers find `done` at n or above and are skipped. The order is the
  // server mutex first, then writeMu; writeSnapshot takes only writeMu, so a task cannot deadlock
  // with this.
  std::lock_guard write(st.writeMu);
  st.done = std::max(st.done, n);
  if (st.profilesUnread) {
    Error err("profiles.json could not be read at start, so it is not replaced");
    log::logf("save profiles: %v", err);
    return fail(err);
  }
  if (auto written = safefile::WriteFile(profilesPath(s.dataDir_), *text, 0600); !written) {
    log::logf("save profiles: %v", written.error());
    return written;
  }
  return {};
}

void Server::ProfileState::saveProfilesLater(Server& s) {
  ProfileState& st = of(s);
  std::erase_if(s.profiles_.sessionSeen, [&](const auto& e) { return !s.profiles_.sessions.contains(e.first); });
  if (s.dataDir_.empty()) return;
  auto text = json::encode(s.profiles_);
  if (!text) {
    log::logf("save profiles: %v", text.error());
    return;
  }
  // Numbered under the same server mutex that covers the encoding, so a higher number always means
  // later contents.
  const std::uint64_t n = ++st.seq;
  auto state = s.profileState_;
  const std::string path = profilesPath(s.dataDir_);
  const bool unread = st.profilesUnread;
  // The task works on copies and the shared state and never touches the server, so it needs no
  // server mutex. The text is copied rather than moved because the fallback below needs it when
  // the task is refused.
  const bool spawned = s.watching_->spawn(
      [state, n, path, text = *text, unread](std::stop_token) { writeSnapshot(*state, n, path, text, unread); });
  // A server on its way out takes no more tasks; the snapshot is written here instead.
  if (!spawned) writeSnapshot(*state, n, path, *text, unread);
}

Result<void> Server::ProfileState::saveData(Server& s) {
  if (s.dataDir_.empty()) return {};
  if (of(s).dataUnread) {
    Error err("userdata.json could not be read at start, so it is not replaced");
    log::logf("save user data: %v", err);
    return fail(err);
  }
  auto text = json::encode(s.data_);
  if (!text) {
    log::logf("save user data: %v", text.error());
    return std::unexpected(text.error());
  }
  // Written while the server mutex is held, so saves cannot overtake one another and need no
  // snapshot numbers.
  if (auto written = safefile::WriteFile(dataPath(s.dataDir_), *text, 0600); !written) {
    log::logf("save user data: %v", written.error());
    return written;
  }
  return {};
}

// Changes memory only; the caller saves. `key` must not refer to a key inside these maps, since
// the first erase would destroy it before the next two use it.
void Server::ProfileState::dropSession(Server& s, const std::string& key) {
  s.profiles_.sessions.erase(key);
  s.profiles_.sessionSeen.erase(key);
  of(s).sessionAt.erase(key);
}

void Server::ProfileState::dropSessionsOf(Server& s, const std::string& id) {
  // Keys are copied first, because dropSession erases from the map walked here.
  std::vector<std::string> keys;
  for (const auto& [key, owner] : s.profiles_.sessions) {
    if (owner == id) keys.push_back(key);
  }
  for (const auto& key : keys) dropSession(s, key);
}

void Server::ProfileState::limitSessions(Server& s, const std::string& id) {
  const ProfileState& st = of(s);
  std::vector<std::pair<std::int64_t, std::string>> mine;  // made at, key
  for (const auto& [key, owner] : s.profiles_.sessions) {
    if (owner != id) continue;
    auto at = st.sessionAt.find(key);
    // A session read from the file has no creation time: it counts as the oldest.
    mine.emplace_back(at == st.sessionAt.end() ? std::numeric_limits<std::int64_t>::min() : at->second, key);
  }
  if (mine.size() <= profiles::kMaxSessionsPerProfile) return;
  // Oldest first, equal times ordered by key. With 23 sessions and a limit of 20, `extra` is 3 and
  // the first three go. A new session needs its sessionAt entry before this runs, or it would
  // count among the oldest.
  std::sort(mine.begin(), mine.end());
  const std::size_t extra = mine.size() - profiles::kMaxSessionsPerProfile;
  for (std::size_t i = 0; i < extra; ++i) dropSession(s, mine[i].second);
}

bool Server::ProfileState::anyLimited(const Server& s) {
  return std::any_of(s.profiles_.profiles.begin(), s.profiles_.profiles.end(),
                     [](const profiles::Profile& p) { return profiles::levelAge(p.Level).has_value(); });
}

void Server::loadProfiles() {
  std::lock_guard lock(mu_);
  ProfileState& st = ProfileState::of(*this);
  profiles_ = {};
  data_ = {};
  ++dataGen_;
  if (!dataDir_.empty()) {
    const std::int64_t now = parts_.clock->unixSeconds();
    const std::string ppath = profilesPath(dataDir_);
    // A failed read sets the flag that blocks later writes of profiles.json. A file that is simply
    // absent leaves the profiles empty and writing allowed.
    if (auto bytes = statefile::readIfPresent(ppath); !bytes) {
      st.profilesUnread = true;
      log::logf("profiles.json cannot be read: %v", bytes.error());
    } else if (*bytes) {
      // Damaged bytes that could not be kept aside are never written over.
      if (!statefile::decodeKept(ppath, **bytes, profiles_)) st.profilesUnread = true;
    }
    // Only sessions with a seen time can be idle; one without gets its first time from profileOf.
    // The drops reach the file with the next save.
    std::vector<std::string> idle;
    for (const auto& [key, seen] : profiles_.sessionSeen) {
      if (now - seen > profiles::kSessionIdle) idle.push_back(key);
    }
    for (const auto& key : idle) ProfileState::dropSession(*this, key);

    const std::string dpath = dataPath(dataDir_);
    if (auto bytes = statefile::readIfPresent(dpath); !bytes) {
      st.dataUnread = true;
      log::logf("userdata.json cannot be read: %v", bytes.error());
    } else if (*bytes) {
      // A userdata.json that is present but cannot be decoded does not fall back to the older
      // files below; they are read only when it is absent.
      if (!statefile::decodeKept(dpath, **bytes, data_)) st.dataUnread = true;
    } else {
      // An older data folder kept the anonymous viewer's positions and list apart.
      readOlder(dataDir_ + "/progress.json", data_.progress[""]);
      readOlder(dataDir_ + "/mylist.json", data_.list[""]);
    }
  }
  // The age store learns from the profiles whether any limit applies.
  ages_->setLimited(ProfileState::anyLimited(*this));
}

// ---- what other parts call ----

std::pair<std::string, bool> Server::profileOf(const http::Request& r) {
  std::lock_guard lock(mu_);
  // With no profiles there is nothing to choose, so the caller is the anonymous viewer: "" with
  // true. "" with false means that no valid session was sent.
  if (profiles_.profiles.empty()) return {"", true};
  const std::string key = profiles::sessionKey(r.header("X-Vimbrel-Profile"));
  auto session = profiles_.sessions.find(key);
  if (session == profiles_.sessions.end()) return {"", false};
  const std::string id = session->second;
  const std::int64_t now = parts_.clock->unixSeconds();
  auto seen = profiles_.sessionSeen.find(key);
  // The end of an idle session is found at its next request, which removes it and is refused.
  if (seen != profiles_.sessionSeen.end() && now - seen->second > profiles::kSessionIdle) {
    ProfileState::dropSession(*this, key);
    ++dataGen_;
    ProfileState::saveProfilesLater(*this);
    return {"", false};
  }
  // A time 1800 seconds old is left alone; one 3700 seconds old is set to now and saved. The
  // stored time may thus lag behind real use by up to an hour, and idleness is counted from it.
  if (seen == profiles_.sessionSeen.end() || now - seen->second > kSeenRenewal) {
    profiles_.sessionSeen[key] = now;
    ++dataGen_;
    ProfileState::saveProfilesLater(*this);
  }
  // A session may still name a profile that no longer exists; its ID is then returned with false.
  return {id, profiles_.find(id) != nullptr};
}

std::optional<std::string> Server::requireProfile(http::ResponseWriter& w, const http::Request& r) {
  // Asked before profileOf, so a guest device needs no session. The prefix marks its key as a
  // device's: device "7" becomes "guest:7".
  if (const devices::PairedDevice* guest = guestOf(r)) return "guest:" + guest->id;
  auto [key, ok] = profileOf(r);
  if (!ok) {
    http::writeError(w, 401, "choose a profile");
    // The 401 is already written at this point, so a caller that gets nullopt must not answer
    // again.
    return std::nullopt;
  }
  return key;
}

int Server::profileMax(std::string_view pid) const {
  return readProfiles([&](const profiles::ProfileFile& f) {
    for (const profiles::Profile& p : f.profiles) {
      if (p.ID == pid) return levelMax(p.Level);
    }
    return -1;
  });
}

Result<void> Server::changeData(const std::function<bool(profiles::UserData&)>& fn,
                                const std::function<void()>& kept) {
  std::lock_guard lock(mu_);
  // A full copy, taken before `fn` runs, so that memory goes back to what it was when the save
  // fails. The rollback covers data_ alone, not other state `fn` may change.
  profiles::UserData before = data_;
  // False means nothing changed: there is no save and no rollback, so `fn` must return true
  // whenever it touched the data. It runs with the server mutex held.
  if (!fn(data_)) return {};
  if (auto saved = ProfileState::saveData(*this); !saved) {
    data_ = std::move(before);
    return saved;
  }
  ++dataGen_;
  // Runs only after a successful save, still under the server mutex.
  if (kept) kept();
  return {};
}

void Server::carryProgress(const media::Moves& moved) {
  std::lock_guard lock(mu_);
  bool any = false;
  for (auto& [viewer, positions] : data_.progress) {
    for (const auto& [from, to] : moved) {
      // Without this check the entry would be lost: try_emplace would find it already there, and
      // the erase would then remove it.
      if (from == to) continue;
      auto old = positions.find(from);
      if (old == positions.end()) continue;
      // A position already saved under the new ID is the more recent account of that file.
      positions.try_emplace(to, old->second);
      // With "a" at 300 moved to "b", an existing "b" at 900 stays 900; otherwise "b" becomes 300.
      // The old ID goes in both cases.
      positions.erase(from);
      any = true;
    }
  }
  if (!any) return;
  ++dataGen_;
  // No request waits on this: a failed write is logged, and the change stays in memory
  // for the next save to write.
  (void)ProfileState::saveData(*this);
  log::logf("library: %d renamed or moved files keep their progress", moved.size());
}

}  // namespace vimbrel::server
