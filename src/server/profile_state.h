// What the server keeps for profiles beside the profiles and user data themselves: PIN
// lock-outs, the sessions' creation times, and the ordering of profiles.json writes. Seen
// by profiles.cpp and profile_handlers.cpp only.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "base/error.h"
#include "server/server.h"

namespace vimbrel::server {

// Wrong PINs in the current window, and the end of a lock (Unix seconds).
struct PinFailures {
  int count = 0;
  std::int64_t first = 0;
  std::int64_t until = 0;
};

struct Server::ProfileState {
  // All of these under the server mutex.
  std::map<std::string, PinFailures> pinFails;     // profile id ->
  std::map<std::string, PinFailures> pinAddr;      // caller address ->
  std::map<std::string, std::int64_t> sessionAt;   // session key -> when it was made; memory only
  std::uint64_t seq = 0;                           // the last profiles.json snapshot numbered
  // A file that existed but could not be read at start is never replaced: it may hold
  // every profile, and a later start may read it again.
  bool profilesUnread = false;
  bool dataUnread = false;

  // Serialises profiles.json writes; `done` (under it) is the newest snapshot written.
  std::mutex writeMu;
  std::uint64_t done = 0;

  // The server's state, made on first use. Server mutex held.
  static ProfileState& of(Server& s);

  // Writes profiles.json now, in the caller's thread, after dropping the seen times of
  // sessions that are gone; a failure is logged ("save profiles: %v") and returned.
  // Server mutex held.
  static Result<void> saveProfiles(Server& s);
  // The same snapshot, written by a server task; failures are only logged. A snapshot
  // older than one already written is skipped. Server mutex held.
  static void saveProfilesLater(Server& s);
  // Writes snapshot n unless a newer one was written (takes writeMu).
  static void writeSnapshot(ProfileState& st, std::uint64_t n, const std::string& path, const std::string& text,
                            bool unread);
  // Writes userdata.json; a failure is logged ("save user data: %v") and returned.
  // Server mutex held.
  static Result<void> saveData(Server& s);

  // Deletes a session with its seen and creation times. Server mutex held.
  static void dropSession(Server& s, const std::string& key);
  // Deletes every session of the profile. Server mutex held.
  static void dropSessionsOf(Server& s, const std::string& id);
  // Keeps the profile's 20 newest sessions. Server mutex held.
  static void limitSessions(Server& s, const std::string& id);
  // Whether some profile has an age level. Server mutex held.
  static bool anyLimited(const Server& s);
};

}  // namespace vimbrel::server
