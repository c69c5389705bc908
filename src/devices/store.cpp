/*
 * Keeps the paired devices in a map keyed by device id, guarded by mu_ and mirrored to
 * devices.json. The file is read on first use, not at construction, so methods call loadLocked
 * before they touch the map. A token is turned into an id and a second hash; the id finds the
 * entry and the hash must match it. Adding or forgetting a device writes the file before the call
 * returns, while recognise and noteProfile encode a snapshot under the lock and leave the writing
 * to a thread. Snapshot numbers keep an older state from replacing a newer one.
 */
#include "devices/store.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstring>

#include "log/log.h"
#include "safefile/safefile.h"
#include "statefile/statefile.h"

namespace vimbrel::devices {

namespace {

bool isDeviceID(std::string_view key) {
  if (key.size() != 16) return false;
  return std::all_of(key.begin(), key.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

// Valid JSON that is not a map of devices (or holds entries that are not devices) would
// be lost at the next save; a copy is kept beside it, as for bytes that are not JSON.
void keepDamaged(const std::string& path, std::string_view bytes) {
  // A failed copy is only logged; loading goes on with the entries that could be read.
  if (auto kept = safefile::WriteFile(path + ".unreadable", bytes, 0600); !kept) {
    log::logf("devices.json cannot be read, and no copy of it could be kept: %v", kept.error());
    return;
  }
  log::logf("devices.json cannot be read; a copy was kept as devices.json.unreadable");
}

}  // namespace

// Wall-clock time, because the seconds are stored in devices.json and must still compare correctly
// after a restart.
std::int64_t systemNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The limit itself still counts as live: with seen = 1000 a device is good at 15553000 and expired
// at 15553001.
bool expiredDevice(std::int64_t now, const PairedDevice& d) { return d.seen != 0 && now - d.seen > kDeviceIdle; }

// An empty dataDir leaves path_ empty, which makes a store that lives in memory only: nothing is
// read or written. An empty clock falls back to systemNow.
Store::Store(std::string dataDir, Clock now, PairingParts parts)
    : path_(dataDir.empty() ? std::string() : dataDir + "/devices.json"),
      now_(now ? std::move(now) : Clock(systemNow)),
      parts_(std::move(parts)),
      outside_(kOutsideTries),
      home_(kHomeTries) {}

// Writer threads use this object, so they must be joined before its members go.
Store::~Store() { waitForWrites(); }

void Store::loadLocked() {
  if (loaded_) return;
  // Set before the read, so a failed read is not tried again and readFailed_ holds for the life of
  // the store.
  loaded_ = true;
  devices_.clear();
  const std::int64_t now = now_();
  if (!path_.empty()) {
    // Three outcomes: an error blocks later saves, no file means an empty store that may save, and
    // text is parsed.
    auto bytes = statefile::readIfPresent(path_);
    if (!bytes) {
      // Starting empty is all that is possible, but the file may hold every paired
      // device: it is left as it is rather than replaced by the next save.
      readFailed_ = true;
      log::logf("devices.json cannot be read: %v", bytes.error());
    } else if (*bytes) {
      const std::string& text = **bytes;
      statefile::keepUnreadable(path_, text);
      if (auto parsed = json::parse(text)) {
        const json::Reader file(*parsed);
        bool damaged = !file.isObject();
        for (const std::string& key : file.keys()) {
          // Each device on its own: a damaged one costs only itself.
          json::Reader r = file.member(key)->alone();
          PairedDevice d;
          if (!r.isObject()) {
            damaged = true;
            continue;
          }
          r.read(d);
          if (!r.ok()) {
            damaged = true;
            continue;
          }
          // The map key is the id. The field is filled only in the copy that recognise hands out.
          d.id.clear();
          devices_[key] = std::move(d);
        }
        if (damaged) keepDamaged(path_, text);
      }
    }
  }
  // Entries of the older layout are keyed by the token itself and carry no hash of it.
  bool changed = false;
  // Keys are collected first, since rekeying changes the map and would upset the loop over it.
  std::vector<std::string> old;
  for (const auto& [key, d] : devices_) {
    if (d.authHash.empty() && !isDeviceID(key)) old.push_back(key);
  }
  for (const auto& token : old) {
    PairedDevice d = std::move(devices_[token]);
    devices_.erase(token);
    // An old entry without a seen time gets the current one here, so its idle period starts now.
    putLocked(token, std::move(d));
    changed = true;
  }
  // Runs after the rekeying so that one save covers both.
  if (sweepLocked(now)) changed = true;
  if (changed) saveLocked();
  swept_ = now;
}

bool Store::sweepLocked(std::int64_t now) {
  return std::erase_if(devices_, [now](const auto& e) { return expiredDevice(now, e.second); }) > 0;
}

std::optional<std::pair<std::string, PairedDevice*>> Store::byTokenLocked(std::string_view token) {
  return byHashesLocked(deviceID(token), sha256Hex(kAuthLabel, token));
}

// The pointer leads into devices_: use it only while mu_ is held and before the entry is erased.
// An entry without an auth hash never matches, even when its id does.
std::optional<std::pair<std::string, PairedDevice*>> Store::byHashesLocked(std::string id, const std::string& auth) {
  auto it = devices_.find(id);
  if (it == devices_.end() || it->second.authHash.empty()) return std::nullopt;
  if (!sameSecret(it->second.authHash, auth)) return std::nullopt;
  return std::make_pair(std::move(id), &it->second);
}

// Limits how often a busy device causes a file write. With seen = 1000, an ordinary device is
// noted again from 4600 on, a server from 1600. True means the map changed and the caller must
// save.
bool Store::noteSeenLocked(const std::string& id, std::int64_t now) {
  auto it = devices_.find(id);
  if (it == devices_.end()) return false;
  PairedDevice& d = it->second;
  const std::int64_t every = d.server ? kServerSeenEvery : kDeviceSeenEvery;
  if (d.seen != 0 && now - d.seen < every) return false;
  d.seen = now;
  return true;
}

// Stores under the id derived from the token, replacing an entry already there. The caller saves.
std::string Store::putLocked(std::string_view token, PairedDevice d) {
  if (d.seen == 0) d.seen = now_();
  d.id.clear();
  std::string id = deviceID(token);
  devices_[id] = sealDevice(token, std::move(d));
  return id;
}

// Numbers start at 1, so 0 tells the callers that encoding failed and there is nothing to write.
// Encoding and numbering under one hold of mu_ makes a higher number a later state.
std::pair<std::string, std::uint64_t> Store::snapshotLocked() {
  auto text = json::encode(devices_);
  if (!text) {
    log::logf("save devices: %v", text.error());
    return {};
  }
  return {std::move(*text), ++seq_};
}

void Store::saveLocked() {
  if (path_.empty()) return;
  auto [text, number] = snapshotLocked();
  if (number != 0) writeDevices(text, number);
}

// Threads may get here out of order: if snapshot 5 came first, done_ is 5 and a late snapshot 4 is
// dropped.
void Store::writeDevices(const std::string& snapshot, std::uint64_t number) {
  MutexLock lock(writeMu_);
  if (number < done_) return;
  done_ = number;
  // Devices paired after a failed read therefore last only as long as this process.
  if (readFailed_) {
    log::logf("save devices: %v", "devices.json could not be read at start, so it is not replaced");
    return;
  }
  if (auto written = safefile::WriteFile(path_, snapshot, 0600); !written) {
    log::logf("save devices: %v", written.error());
  }
}

void Store::writeInBackground(std::string snapshot, std::uint64_t number) {
  if (path_.empty() || number == 0) return;
  MutexLock lock(writersMu_);
  // Each finished thread is joined before its entry is removed, because destroying or assigning
  // over a joinable std::thread ends the process. The flag is set as the thread's last step, so
  // the join is short.
  std::erase_if(writers_, [](Writer& w) {
    if (!w.finished->load()) return false;
    w.thread.join();
    return true;
  });
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread t([this, snapshot = std::move(snapshot), number, finished] {
    writeDevices(snapshot, number);
    finished->store(true);
  });
  writers_.push_back(Writer{std::move(t), std::move(finished)});
}

// Joins outside writersMu_, so new writers can start meanwhile; the loop then picks those up and
// ends once the list is found empty.
void Store::waitForWrites() {
  for (;;) {
    std::vector<Writer> running;
    {
      MutexLock lock(writersMu_);
      running.swap(writers_);
    }
    if (running.empty()) return;
    for (auto& w : running) w.thread.join();
  }
}

std::optional<PairedDevice> Store::recognise(std::string_view token) {
  if (token.empty()) return std::nullopt;
  // Every device-carrying request passes here: hash before taking the lock, so that the
  // lock covers a map lookup and a copy only.
  std::string id = deviceID(token);
  const std::string auth = sha256Hex(kAuthLabel, token);
  std::optional<PairedDevice> out;
  std::pair<std::string, std::uint64_t> snap;
  {
    MutexLock lock(mu_);
    loadLocked();
    const std::int64_t now = now_();
    bool changed = false;
    // loadLocked has just swept on the first call, so this waits until more than an hour after it.
    if (now - swept_ > kSweepEvery) {
      if (sweepLocked(now)) changed = true;
      swept_ = now;
    }
    if (auto found = byHashesLocked(std::move(id), auth)) {
      // Checked before the seen note, which would otherwise revive a device that expired between
      // two sweeps.
      if (expiredDevice(now, *found->second)) {
        devices_.erase(found->first);
        changed = true;
      } else {
        if (noteSeenLocked(found->first, now)) changed = true;
        // The request's copy carries no hashes: nothing behind the guard needs them.
        const PairedDevice& d = *found->second;
        out = PairedDevice{.name = d.name, .added = d.added, .guest = d.guest, .folders = d.folders,
                           .kbps = d.kbps, .server = d.server, .screens = d.screens, .downloads = d.downloads,
                           .pub = d.pub, .seen = d.seen, .by = d.by, .profile = d.profile,
                           .id = shortID(found->first)};
      }
    }
    // Without a change snap keeps number 0, and writeInBackground does nothing.
    if (changed && !path_.empty()) snap = snapshotLocked();
  }
  writeInBackground(std::move(snap.first), snap.second);
  return out;
}

// Asking again returns the same code without extending its life: one made at 1000 is served
// through 1600 and replaced at 1601.
std::string Store::pairCode() {
  MutexLock lock(mu_);
  const std::int64_t now = now_();
  if (!code_.empty() && now <= until_) return code_;
  code_ = randomDigits(6);
  until_ = now + kCodeValid;
  return code_;
}

// The length check matters because the search is by prefix: an empty string would match the first
// device and delete it.
std::optional<std::string> Store::forget(std::string_view shortId) {
  if (shortId.size() != 8) return std::nullopt;
  MutexLock lock(mu_);
  loadLocked();
  for (auto it = devices_.begin(); it != devices_.end(); ++it) {
    if (!it->first.starts_with(shortId)) continue;
    std::string id = shortID(it->first);
    devices_.erase(it);
    saveLocked();
    return id;
  }
  return std::nullopt;
}

// Copies the rows under the lock so that sorting and output do not hold up requests.
void Store::writeDevicesList(json::Writer& w) {
  std::vector<std::pair<std::string, PairedDevice>> rows;
  {
    MutexLock lock(mu_);
    loadLocked();
    rows.assign(devices_.begin(), devices_.end());
  }
  // Newest first; equal times by id, so the order never depends on the sort.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return a.second.added != b.second.added ? a.second.added > b.second.added : a.first < b.first;
  });
  w.beginArray();
  for (const auto& [id, d] : rows) {
    w.beginObject();
    w.field("id", shortID(id));
    w.field("name", d.name);
    w.field("added", d.added);
    w.field("guest", d.guest);
    w.field("folders", d.folders);
    w.field("kbps", d.kbps);
    w.fieldOmitEmpty("by", d.by);
    if (d.server) {
      w.field("server", true);
      w.field("screens", d.screens);
      w.field("downloads", d.downloads);
      w.field("seen", d.seen);
    }
    w.endObject();
  }
  w.endArray();
}

// Only checks: it neither notes the device as seen nor removes an expired one.
bool Store::authQueryOK(const http::Request& r) {
  const std::string auth = r.query("auth");
  if (auth.empty()) return false;
  MutexLock lock(mu_);
  loadLocked();
  auto found = byTokenLocked(auth);
  return found && !expiredDevice(now_(), *found->second);
}

// Loading must come before the insert, since the first load clears the map and would drop the new
// device.
std::string Store::addLocked(PairedDevice d) {
  std::string token = newToken();
  loadLocked();
  putLocked(token, std::move(d));
  saveLocked();
  return token;
}

std::string Store::addDevice(PairedDevice d) {
  MutexLock lock(mu_);
  return addLocked(std::move(d));
}

// Needs the whole id as stored, unlike forget, which takes a prefix.
std::optional<std::string> Store::proofKeyOf(std::string_view id) {
  MutexLock lock(mu_);
  loadLocked();
  auto found = devices_.find(std::string(id));
  if (found == devices_.end() || found->second.proofKey.empty() || expiredDevice(now_(), found->second)) {
    return std::nullopt;
  }
  return found->second.proofKey;
}

std::optional<std::string> Store::lastProfile(std::string_view token) {
  if (token.empty()) return std::nullopt;
  std::string id = deviceID(token);
  const std::string auth = sha256Hex(kAuthLabel, token);
  MutexLock lock(mu_);
  loadLocked();
  auto found = byHashesLocked(std::move(id), auth);
  if (!found || expiredDevice(now_(), *found->second) || found->second->profile.empty()) return std::nullopt;
  return found->second->profile;
}

// Choosing the same profile again returns early and costs no file write. The seen time is left
// untouched.
void Store::noteProfile(std::string_view token, const std::string& profileId) {
  if (token.empty()) return;
  std::string id = deviceID(token);
  const std::string auth = sha256Hex(kAuthLabel, token);
  std::pair<std::string, std::uint64_t> snap;
  {
    MutexLock lock(mu_);
    loadLocked();
    auto found = byHashesLocked(std::move(id), auth);
    if (!found || expiredDevice(now_(), *found->second) || found->second->profile == profileId) return;
    found->second->profile = profileId;
    if (!path_.empty()) snap = snapshotLocked();
  }
  writeInBackground(std::move(snap.first), snap.second);
}

// Returns a copy, hashes included, that later changes to the store do not affect.
std::map<std::string, PairedDevice> Store::snapshot() {
  MutexLock lock(mu_);
  loadLocked();
  return devices_;
}

}  // namespace vimbrel::devices
