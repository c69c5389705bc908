// The viewers: the household's profiles and their sessions (profiles.json), and each
// viewer's user data (userdata.json): positions, My List, the titles hidden from Continue
// Watching and the seconds watched per day and per title. They resolve a request to its
// viewer for every other feature (ViewerLookup) and serve the profile routes and the
// position, list and Continue Watching routes (profile_handlers.cpp,
// position_handlers.cpp). The records themselves, PIN hashing and the user data's shape
// are the profiles component's (src/profiles/).
//
// Thread-safety: every public method is safe from any thread. One lock, mu_, guards the
// profiles, the sessions, the PIN lock-outs, the sessions' creation times and the user
// data; each method takes it itself, so a caller must not hold it (nor any lock that
// comes after it below). A change is written to its file under mu_ and answered only once
// it is kept (the seen time of a session is written by a background task instead).
// PBKDF2 (sealing and checking a PIN) runs with no lock held. dataGeneration is read
// without the lock.
//
// Lock order: mu_, then, while a kept change is told with mu_ still held, the watched
// history's lock (WatchLog, ProfileMoves), the wish store's lock
// (ProfileMoves), the age store's flag (LimitFlag, an atomic), the task list of Tasks, and
// writeMu of the ordered profiles.json writes. So both files are on disk before the
// history and the wish store are told of a deleted profile, and watch time reaches the
// history only for a position that is kept. Nothing the viewers call with mu_ held may
// call the viewers back. The viewers never take the settings' lock while holding mu_:
// whatever they need of the configuration (through ItemAccess) is read before. The parts
// asked with no lock of the viewers held are ItemAccess, NowPlaying, PrivatePositions,
// Friends and the libraries.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "http/request.h"
#include "http/response.h"
#include "media/info.h"
#include "media/library.h"
#include "profiles/profiles.h"
#include "profiles/userdata.h"
#include "server/seams/clock.h"
#include "server/seams/friends.h"
#include "server/seams/own_items.h"
#include "server/seams/limit_flag.h"
#include "server/seams/now_playing.h"
#include "server/seams/private_positions.h"
#include "server/seams/tasks.h"
#include "server/seams/viewers.h"
#include "server/seams/viewing_records.h"
#include "server/seams/watch_log.h"
#include "server/viewers/pin_lockout.h"

namespace vimbrel::server {

class Viewers final : public ViewerLookup, public ViewingRecords {
 public:
  // What the viewers reach of other parts; each must outlive the viewers.
  struct Needs {
    // The data folder; "" keeps everything in memory and writes no file.
    std::string dataDir;
    const Clock& clock;
    // Who may watch which item and which are the private library's (whose items'
    // positions are kept apart); the main library (the keys My List and Continue
    // Watching take).
    const OwnItems& access;
    const media::Library& library;
    // Where the background writes of profiles.json run.
    Tasks& tasks;
    // The watched history: the counted watch time of each kept position report.
    WatchLog& watchLog;
    // Told, in this order, when a deleted profile's entries go or the last profile hands
    // them back (the watched history, the wish list).
    std::vector<ProfileMoves*> moves;
    // Told whether some profile has an age level (the age store; tests watch it too).
    std::vector<LimitFlag*> limitFlags;
    NowPlaying& nowPlaying;
    PrivatePositions& privatePositions;
    const Friends& friends;
  };

  explicit Viewers(Needs needs);
  Viewers(const Viewers&) = delete;
  Viewers& operator=(const Viewers&) = delete;

  // Loads profiles.json and userdata.json (or the older progress.json and mylist.json)
  // and tells the limit flags; sessions unseen for half a year go. The server does, once.
  void load();

  // ---- ViewerLookup ----
  // The request's profile key, and whether it stands: ("", true) while no profile exists;
  // else the profile of the X-Vimbrel-Profile session, standing while that profile exists.
  std::pair<std::string, bool> profileOf(const http::Request& r) override;
  // "guest:" and the short id for a guest device; else profileOf, answering 401 "choose a
  // profile" itself (and giving nothing) when no profile stands.
  std::optional<std::string> requireProfile(http::ResponseWriter& w, const http::Request& r) override;
  int profileMax(std::string_view pid) const override;
  ProfileLimits profileLimits(std::string_view pid) const override;

  // ---- The user data ----
  // Runs `fn` on the user data under the viewers' lock, then writes userdata.json. When
  // the write fails the user data is put back as it was, the failure logged ("save user
  // data: %v") and returned, so that no caller answers success for a change that is not
  // kept. `fn` returns false when it changed nothing (no write then). `kept` runs after a
  // successful write, still under the lock: for effects on other stores (the watched
  // history) that must happen only when the change is kept.
  Result<void> changeData(const std::function<bool(profiles::UserData&)>& fn,
                          const std::function<void()>& kept = {});
  // A copy of one profile's viewing, `alongside` run under the viewers' lock.
  ViewingCopy viewingOf(const std::string& profileKey, ViewingWanted wanted,
                        const std::function<void()>& alongside) const override;
  // Reads the user data under the viewers' lock.
  template <class F>
  auto readData(F&& fn) const {
    MutexLock lock(mu_);
    return fn(static_cast<const profiles::UserData&>(data_));
  }
  // Reads the profiles under the viewers' lock.
  template <class F>
  auto readProfiles(F&& fn) const {
    MutexLock lock(mu_);
    return fn(static_cast<const profiles::ProfileFile&>(profiles_));
  }
  // Counts every change of the user data or the profiles (the library answer's cache
  // knows from it that nothing changed).
  std::uint64_t dataGeneration() const { return dataGen_.load(); }
  // Moves positions saved under old item IDs to the new ones (what the main library tells of a scan's moves).
  void carryProgress(const media::Moves& moved);

  // ---- Positions, My List and Continue Watching ----
  // May this request put the key on its list or hide it.
  bool listKeyKnown(const http::Request& r, std::string_view key);
  // The profile's My List keys, most recently added first.
  std::vector<std::string> myList(const std::string& profileKey) const;
  // A copy of the profile's hidden Continue Watching titles, or nothing when it has none.
  std::optional<std::map<std::string, std::int64_t>> hiddenFor(const std::string& profileKey) const;

  // ---- Handlers (position_handlers.cpp, profile_handlers.cpp) ----
  void handleProgress(http::Request& r, http::ResponseWriter& w, const media::Info& item);
  void handleList(http::Request& r, http::ResponseWriter& w);
  void handleHide(http::Request& r, http::ResponseWriter& w);
  void handleProfiles(http::Request& r, http::ResponseWriter& w);
  void handleSelectProfile(http::Request& r, http::ResponseWriter& w);
  void handleCreateProfile(http::Request& r, http::ResponseWriter& w);
  void handleUpdateProfile(http::Request& r, http::ResponseWriter& w);
  void handleDeleteProfile(http::Request& r, http::ResponseWriter& w);
  // POST /api/profiles/look: the caller's profile's subtitle look, cleaned, stored and
  // answered (204 when the caller's profile key names no stored profile).
  void handleSetLook(http::Request& r, http::ResponseWriter& w);

 private:
  // The ordering of profiles.json writes, shared with the background writes that may
  // still run: writeMu serialises them; `done` (under it) is the newest snapshot written.
  struct SnapshotWrites {
    Mutex writeMu;
    std::uint64_t done GUARDED_BY(writeMu) = 0;
  };

  // Writes profiles.json now, in the caller's thread, after dropping the seen times of
  // sessions that are gone; a failure is logged ("save profiles: %v") and returned.
  Result<void> saveProfiles() REQUIRES(mu_);
  // The same snapshot, written by a server task; failures are only logged. A snapshot
  // older than one already written is skipped.
  void saveProfilesLater() REQUIRES(mu_);
  // Writes snapshot n unless a newer one was written (takes writeMu).
  static void writeSnapshot(SnapshotWrites& st, std::uint64_t n, const std::string& path, const std::string& text,
                            bool unread);
  // Writes userdata.json; a failure is logged ("save user data: %v") and returned.
  Result<void> saveData() REQUIRES(mu_);
  // Deletes a session with its seen and creation times.
  void dropSession(const std::string& key) REQUIRES(mu_);
  // Deletes every session of the profile.
  void dropSessionsOf(const std::string& id) REQUIRES(mu_);
  // Keeps the profile's 20 newest sessions.
  void limitSessions(const std::string& id) REQUIRES(mu_);
  // Tells the limit flags whether some profile has an age level.
  void tellLimited() REQUIRES(mu_);
  // The steps of choosing a profile: the guess counted against the lock-outs, then the
  // session opened when the PIN was right. Each takes mu_ and answers a refusal itself
  // (false, or nothing).
  struct PinGuess {
    bool checked = false;    // the profile has a PIN, and this guess was counted
    std::string salt, hash;  // the PIN the guess was checked against
  };
  bool countGuess(const std::string& id, const std::string& addr, PinGuess& guess, http::ResponseWriter& w)
      EXCLUDES(mu_);
  // The answer's text of the session opened.
  std::optional<std::string> openSession(const std::string& id, const std::string& addr, const PinGuess& guess,
                                         bool right, http::ResponseWriter& w) EXCLUDES(mu_);
  // Adds a made profile and, for the first one, hands it the anonymous viewer's data;
  // both files are written, or the change is undone and answered (500).
  bool addProfile(profiles::Profile p, http::ResponseWriter& w) REQUIRES(mu_);
  // Removes a profile with its sessions and data, both files written; whether it was the
  // last one, or nothing when answered (404, 500).
  std::optional<bool> removeProfile(const std::string& id, http::ResponseWriter& w) REQUIRES(mu_);

  const std::string dataDir_;
  const Clock& clock_;
  const OwnItems& access_;
  const media::Library& library_;
  Tasks& tasks_;
  WatchLog& watchLog_;
  const std::vector<ProfileMoves*> moves_;
  const std::vector<LimitFlag*> limitFlags_;
  NowPlaying& nowPlaying_;
  PrivatePositions& privatePositions_;
  const Friends& friends_;

  // The viewers' lock: guards everything below but dataGen_ and writes_.
  mutable Mutex mu_;
  profiles::ProfileFile profiles_ GUARDED_BY(mu_);
  profiles::UserData data_ GUARDED_BY(mu_);
  std::map<std::string, PinFailures> pinFails_ GUARDED_BY(mu_);    // profile id ->
  std::map<std::string, PinFailures> pinAddr_ GUARDED_BY(mu_);     // addressKey(caller address, profile id) ->
  std::map<std::string, std::int64_t> sessionAt_ GUARDED_BY(mu_);  // session key -> when it was made; memory only
  std::uint64_t seq_ GUARDED_BY(mu_) = 0;  // the last profiles.json snapshot numbered
  // A file that existed but could not be read at start is never replaced: it may hold
  // every profile, and a later start may read it again.
  bool profilesUnread_ GUARDED_BY(mu_) = false;
  bool dataUnread_ GUARDED_BY(mu_) = false;
  // Counts the changes of the profiles and the user data.
  std::atomic<std::uint64_t> dataGen_{0};
  std::shared_ptr<SnapshotWrites> writes_ = std::make_shared<SnapshotWrites>();
};

}  // namespace vimbrel::server
