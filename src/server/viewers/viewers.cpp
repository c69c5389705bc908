// Profiles, sessions and user data: resolving a request to its viewer, keeping
// profiles.json and userdata.json, and carrying positions over renamed files. The
// handlers of the profile routes are in profile_handlers.cpp, those of positions, My List
// and Continue Watching in position_handlers.cpp.
#include "server/viewers/viewers.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <vector>

#include "log/log.h"
#include "meta/key.h"
#include "profiles/pin.h"
#include "safefile/safefile.h"
#include "server/ages/age_store.h"
#include "server/ages/limits.h"
#include "server/front/marks.h"
#include "statefile/statefile.h"

namespace vimbrel::server {

namespace {

// Seconds before a session's last-seen time is renewed, so that not every request writes
// profiles.json. The kept time can lag by this much, and a session may then lapse up to an hour
// early.
constexpr std::int64_t kSeenRenewal = 3600;

std::string profilesPath(const std::string& dir) { return dir + "/profiles.json"; }
std::string dataPath(const std::string& dir) { return dir + "/userdata.json"; }

// An older data folder's file, read as well as it can be; it is never written again.
template <class T>
void readOlder(const std::string& path, T& out) {
  auto bytes = statefile::readIfPresent(path);
  if (!bytes || !*bytes || statefile::blank(**bytes)) return;
  // Decoded aside, so a file that fails partway leaves `out` untouched.
  T decoded;
  if (json::decode(**bytes, decoded)) {
    out = std::move(decoded);
  } else {
    log::logf("%s cannot be read; it is left as it is", std::filesystem::path(path).filename().string());
  }
}

}  // namespace

Viewers::Viewers(Needs needs)
    : dataDir_(std::move(needs.dataDir)),
      clock_(needs.clock),
      access_(needs.access),
      library_(needs.library),
      tasks_(needs.tasks),
      watchLog_(needs.watchLog),
      moves_(std::move(needs.moves)),
      limitFlags_(std::move(needs.limitFlags)),
      nowPlaying_(needs.nowPlaying),
      privatePositions_(needs.privatePositions),
      friends_(needs.friends) {}

// Uses only its arguments and never the viewers' lock, so a background task can run it while
// requests go on.
void Viewers::writeSnapshot(SnapshotWrites& st, std::uint64_t n, const std::string& path, const std::string& text,
                            bool unread) {
  MutexLock write(st.writeMu);
  // If save 6 has been through while snapshot 5 waited for its task, done is 6 and 5 is dropped;
  // writing it would put older profiles over newer ones.
  if (n < st.done) return;
  st.done = n;
  if (unread) {
    log::logf("save profiles: %v", "profiles.json could not be read at start, so it is not replaced");
    return;
  }
  if (auto written = safefile::WriteFile(path, text, 0600); !written) log::logf("save profiles: %v", written.error());
}

// ---- the state and the files ----

Result<void> Viewers::saveProfiles() {
  std::erase_if(profiles_.sessionSeen,
                [&](const auto& e) REQUIRES(mu_) { return !profiles_.sessions.contains(e.first); });
  // Without a data folder everything lives in memory, and a save counts as done.
  if (dataDir_.empty()) return {};
  auto text = json::encode(profiles_);
  if (!text) {
    log::logf("save profiles: %v", text.error());
    return std::unexpected(text.error());
  }
  // Numbers are handed out under mu_, so their order is the order of the changes they hold.
  const std::uint64_t n = ++seq_;
  SnapshotWrites& st = *writes_;
  // Waits for a snapshot being written, then raises `done`, so that queued older ones give way.
  // The order is mu_ first, then writeMu; a task takes only writeMu, so the two cannot block each
  // other.
  MutexLock write(st.writeMu);
  st.done = std::max(st.done, n);
  if (profilesUnread_) {
    Error err("profiles.json could not be read at start, so it is not replaced");
    log::logf("save profiles: %v", err);
    return fail(err);
  }
  if (auto written = safefile::WriteFile(profilesPath(dataDir_), *text, 0600); !written) {
    log::logf("save profiles: %v", written.error());
    return written;
  }
  return {};
}

// For changes that no answer depends on, such as a renewed last-seen time: the text is encoded
// now, under the lock, but written by a task, and a failure is only logged.
void Viewers::saveProfilesLater() {
  std::erase_if(profiles_.sessionSeen,
                [&](const auto& e) REQUIRES(mu_) { return !profiles_.sessions.contains(e.first); });
  if (dataDir_.empty()) return;
  auto text = json::encode(profiles_);
  if (!text) {
    log::logf("save profiles: %v", text.error());
    return;
  }
  const std::uint64_t n = ++seq_;
  auto state = writes_;
  const std::string path = profilesPath(dataDir_);
  const bool unread = profilesUnread_;
  // The task holds copies and the shared write state, not `this`, so it touches no member that
  // needs mu_.
  const bool spawned = tasks_.spawn(
      [state, n, path, text = *text, unread](std::stop_token) { writeSnapshot(*state, n, path, text, unread); });
  // A server on its way out takes no more tasks; the snapshot is written here instead.
  if (!spawned) writeSnapshot(*state, n, path, *text, unread);
}

Result<void> Viewers::saveData() {
  if (dataDir_.empty()) return {};
  // While this is set every save with a data folder fails, so changeData undoes each change and
  // the unread file stays as it is.
  if (dataUnread_) {
    Error err("userdata.json could not be read at start, so it is not replaced");
    log::logf("save user data: %v", err);
    return fail(err);
  }
  auto text = json::encode(data_);
  if (!text) {
    log::logf("save user data: %v", text.error());
    return std::unexpected(text.error());
  }
  if (auto written = safefile::WriteFile(dataPath(dataDir_), *text, 0600); !written) {
    log::logf("save user data: %v", written.error());
    return written;
  }
  return {};
}

// A session is spread over three maps that must lose it together. `key` must not refer into one of
// them: the first erase would destroy it before the others use it.
void Viewers::dropSession(const std::string& key) {
  profiles_.sessions.erase(key);
  profiles_.sessionSeen.erase(key);
  sessionAt_.erase(key);
}

void Viewers::dropSessionsOf(const std::string& id) {
  // Keys are copied first, because dropSession erases from the very map being walked.
  std::vector<std::string> keys;
  for (const auto& [key, owner] : profiles_.sessions) {
    if (owner == id) keys.push_back(key);
  }
  for (const auto& key : keys) dropSession(key);
}

// Called once the new session has its time in sessionAt_; without that it would count as the
// oldest and be the first to go.
void Viewers::limitSessions(const std::string& id) {
  std::vector<std::pair<std::int64_t, std::string>> mine;  // made at, key
  for (const auto& [key, owner] : profiles_.sessions) {
    if (owner != id) continue;
    auto at = sessionAt_.find(key);
    // A session read from the file has no creation time: it counts as the oldest.
    mine.emplace_back(at == sessionAt_.end() ? std::numeric_limits<std::int64_t>::min() : at->second, key);
  }
  if (mine.size() <= profiles::kMaxSessionsPerProfile) return;
  // Pairs sort by time first, so the oldest lead: with two sessions over the cap, the first two
  // are dropped.
  std::sort(mine.begin(), mine.end());
  const std::size_t extra = mine.size() - profiles::kMaxSessionsPerProfile;
  for (std::size_t i = 0; i < extra; ++i) dropSession(mine[i].second);
}

// Works the answer out afresh from all profiles, so it suits any change and may be repeated. The
// flags are told with mu_ held, so setLimited must not call back into a method that takes it.
void Viewers::tellLimited() {
  const bool limited = std::any_of(profiles_.profiles.begin(), profiles_.profiles.end(),
                                   [](const profiles::Profile& p) { return profiles::levelAge(p.Level).has_value(); });
  for (LimitFlag* flag : limitFlags_) flag->setLimited(limited);
}

void Viewers::load() {
  MutexLock lock(mu_);
  profiles_ = {};
  data_ = {};
  ++dataGen_;
  if (!dataDir_.empty()) {
    const std::int64_t now = clock_.unixSeconds();
    const std::string ppath = profilesPath(dataDir_);
    // Three outcomes: a read error blocks later saves, a missing file leaves the empty state and
    // lets a save create it, and bytes are decoded.
    if (auto bytes = statefile::readIfPresent(ppath); !bytes) {
      profilesUnread_ = true;
      log::logf("profiles.json cannot be read: %v", bytes.error());
    } else if (*bytes) {
      // Damaged bytes that could not be kept aside are never written over.
      if (!statefile::decodeKept(ppath, **bytes, profiles_)) profilesUnread_ = true;
    }
    std::vector<std::string> idle;
    for (const auto& [key, seen] : profiles_.sessionSeen) {
      // A session idle for exactly the limit stays. One with no last-seen time is not looked at
      // here; profileOf gives it one at its next request.
      if (now - seen > profiles::kSessionIdle) idle.push_back(key);
    }
    for (const auto& key : idle) dropSession(key);

    const std::string dpath = dataPath(dataDir_);
    if (auto bytes = statefile::readIfPresent(dpath); !bytes) {
      dataUnread_ = true;
      log::logf("userdata.json cannot be read: %v", bytes.error());
    } else if (*bytes) {
      if (!statefile::decodeKept(dpath, **bytes, data_)) dataUnread_ = true;
    } else {
      // An older data folder kept the anonymous viewer's positions and list apart.
      readOlder(dataDir_ + "/progress.json", data_.progress[""]);
      // Both go under the anonymous key "", which the first profile takes over. Once a save has
      // made userdata.json, this branch is no longer reached.
      readOlder(dataDir_ + "/mylist.json", data_.list[""]);
    }
  }
  // The age store learns from the profiles whether any limit applies.
  tellLimited();
}

// ---- what other parts call ----

std::pair<std::string, bool> Viewers::profileOf(const http::Request& r) {
  MutexLock lock(mu_);
  // With no profiles everyone is the anonymous viewer: the empty key comes with true here, and
  // with false when a session is missing or lapsed.
  if (profiles_.profiles.empty()) return {"", true};
  // Sessions are stored under the key made from the token, as in openSession, so the lookup has to
  // derive it the same way.
  const std::string key = profiles::sessionKey(r.header("X-Vimbrel-Profile"));
  auto session = profiles_.sessions.find(key);
  if (session == profiles_.sessions.end()) return {"", false};
  const std::string id = session->second;
  const std::int64_t now = clock_.unixSeconds();
  auto seen = profiles_.sessionSeen.find(key);
  if (seen != profiles_.sessionSeen.end() && now - seen->second > profiles::kSessionIdle) {
    dropSession(key);
    ++dataGen_;
    saveProfilesLater();
    return {"", false};
  }
  // Seen at 10000, a request at 13600 writes nothing and one at 13601 renews. A session without a
  // time starts its idle count now.
  if (seen == profiles_.sessionSeen.end() || now - seen->second > kSeenRenewal) {
    profiles_.sessionSeen[key] = now;
    ++dataGen_;
    saveProfilesLater();
  }
  // The session may name a profile that is gone; the flag is then false, though the ID is filled
  // in.
  return {id, profiles_.find(id) != nullptr};
}

// Guests come first, since they have no profile session. Their "guest:" key is what handleProgress
// recognises to leave their watch time uncounted. On nothing, the 401 is already written and the
// caller must just return.
std::optional<std::string> Viewers::requireProfile(http::ResponseWriter& w, const http::Request& r) {
  if (const devices::PairedDevice* guest = guestOf(r)) return "guest:" + guest->id;
  auto [key, ok] = profileOf(r);
  if (!ok) {
    http::writeError(w, 401, "choose a profile");
    return std::nullopt;
  }
  return key;
}

int Viewers::profileMax(std::string_view pid) const {
  return readProfiles([&](const profiles::ProfileFile& f) {
    for (const profiles::Profile& p : f.profiles) {
      if (p.ID == pid) return levelMax(p.Level);
    }
    // An unknown profile gets a negative value, which profileLimits reads as no limit.
    return -1;
  });
}

ProfileLimits Viewers::profileLimits(std::string_view pid) const {
  return readProfiles([&](const profiles::ProfileFile& f) {
    ProfileLimits out;
    for (const profiles::Profile& p : f.profiles) {
      const int max = levelMax(p.Level);
      if (p.ID == pid) out.of = max;
      // Negative values are skipped: limits of 12, -1 and 6 take `strictest` from -1 to 12, then
      // to 6.
      if (max >= 0 && (out.strictest < 0 || max < out.strictest)) out.strictest = max;
    }
    return out;
  });
}

// `fn` runs under mu_ and must not call anything that takes it. When it returns false it must have
// changed nothing, for the data is then neither saved nor put back, and the result is still
// success; handleList reports a full list through its own flag.
Result<void> Viewers::changeData(const std::function<bool(profiles::UserData&)>& fn,
                                 const std::function<void()>& kept) {
  MutexLock lock(mu_);
  profiles::UserData before = data_;
  if (!fn(data_)) return {};
  if (auto saved = saveData(); !saved) {
    data_ = std::move(before);
    return saved;
  }
  ++dataGen_;
  // Told only after the write, and still under the lock, so the watched history hears of changes
  // in the order they were kept.
  if (kept) kept();
  return {};
}

void Viewers::carryProgress(const media::Moves& moved) {
  MutexLock lock(mu_);
  bool any = false;
  for (auto& [viewer, positions] : data_.progress) {
    for (const auto& [from, to] : moved) {
      // Without this, try_emplace would find the entry in place and the erase below would lose the
      // position.
      if (from == to) continue;
      auto old = positions.find(from);
      if (old == positions.end()) continue;
      // A position already saved under the new ID is the more recent account of that file.
      positions.try_emplace(to, old->second);
      // Erased only after its value was copied. With 300 under the old ID and nothing under the
      // new, the new gets 300; with 500 there already, 500 stays and 300 goes.
      positions.erase(from);
      any = true;
    }
  }
  if (!any) return;
  ++dataGen_;
  // No request waits on this: a failed write is logged, and the change stays in memory
  // for the next save to write.
  (void)saveData();
  log::logf("library: %d renamed or moved files keep their progress", moved.size());
}

// ---- Positions, My List and Continue Watching ----

bool Viewers::listKeyKnown(const http::Request& r, std::string_view key) {
  // Tries the direct lookup first, then friends, then the whole library. A title the request may
  // not watch counts as unknown. The handlers ask only when adding, so an entry whose title has
  // gone can still be removed.
  if (media::Item item = library_.Get(key); item && access_.mayWatch(r, *item)) return true;
  if (guestOf(r) == nullptr && friends_.keyKnown(key)) {
    const AgeLimit* limit = limitOf(r);
    // A hub without its age check can vouch only for requests that see everything.
    if (friends_.keyAllowed(limit, key)) return true;
  }
  // Every title key begins so; anything else spares the walk over the whole library.
  if (!key.starts_with("show:") && !key.starts_with("movie:")) return false;
  for (const media::Item& item : library_.List()) {
    // A match that may not be watched does not end the search, as another item can carry the same
    // title key.
    if (meta::Key(*item) == key && access_.mayWatch(r, *item)) return true;
  }
  return false;
}

std::vector<std::string> Viewers::myList(const std::string& profileKey) const {
  return readData([&](const profiles::UserData& d) {
    std::vector<std::string> keys;
    auto found = d.list.find(profileKey);
    if (found == d.list.end()) return keys;
    // Pointers into the map spare copying keys while sorting; they hold only inside this read.
    // Times 10, 30 and 20 come out as 30, 20, 10.
    std::vector<std::pair<std::int64_t, const std::string*>> byTime;
    byTime.reserve(found->second.size());
    for (const auto& [key, added] : found->second) byTime.emplace_back(added, &key);
    std::sort(byTime.begin(), byTime.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    keys.reserve(byTime.size());
    for (const auto& [added, key] : byTime) keys.push_back(*key);
    return keys;
  });
}

std::optional<std::map<std::string, std::int64_t>> Viewers::hiddenFor(const std::string& profileKey) const {
  return readData([&](const profiles::UserData& d) -> std::optional<std::map<std::string, std::int64_t>> {
    auto found = d.cwHidden.find(profileKey);
    // No entry and an empty one give the same answer, so callers have one case to test.
    if (found == d.cwHidden.end() || found->second.empty()) return std::nullopt;
    return found->second;
  });
}

// One lock covers all the copies, so they show the same moment. `alongside` runs under it too, as
// noteWatched does in changeData, so what it reads of the history matches the days copied here; it
// must not take mu_ itself.
ViewingCopy Viewers::viewingOf(const std::string& profileKey, ViewingWanted wanted,
                               const std::function<void()>& alongside) const {
  MutexLock lock(mu_);
  ViewingCopy copy;
  if (auto d = data_.days.find(profileKey); d != data_.days.end()) copy.days = d->second;
  if (wanted.titles) {
    if (auto t = data_.titles.find(profileKey); t != data_.titles.end()) copy.titles = t->second;
  }
  if (wanted.progress) {
    if (auto p = data_.progress.find(profileKey); p != data_.progress.end()) copy.progress = p->second;
  }
  if (alongside) alongside();
  return copy;
}

}  // namespace vimbrel::server
