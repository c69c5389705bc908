// The device store: every paired device, devices.json, the pairing code and the count of
// wrong codes per caller. One store per process, owned by the server object.
//
// Lock order: the store's lock (the pairing lock) is taken before the share-invite lock,
// the connect client's lock, the devices-file writer's lock and the television links'
// lock; the server mutex is never taken while it is held.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "devices/device.h"
#include "devices/group_tries.h"
#include "http/handler.h"
#include "json/json.h"

namespace vimbrel::devices {

// Unix seconds now; tests give their own clock.
using Clock = std::function<std::int64_t()>;
std::int64_t systemNow();

inline constexpr std::int64_t kSweepEvery = 3600;       // the guard's sweep of expired devices
inline constexpr std::int64_t kDeviceIdle = 15552000;   // 180 days after the last note
inline constexpr std::int64_t kServerSeenEvery = 600;   // a friend's server's note
inline constexpr std::int64_t kDeviceSeenEvery = 3600;  // any other device's note
inline constexpr std::int64_t kCodeValid = 600;         // a pairing code's life
inline constexpr std::size_t kTriesTable = 1000;        // addresses whose wrong codes are counted
// Wrong tries of all callers through remote access, and of all callers on the home network
// (each group counted on its own): 20 within ten minutes lock that group's pairing for ten
// minutes and drop the code. Six digits then cannot be walked by many addresses at once.
inline constexpr GroupLimit kOutsideTries{.window = 600, .fails = 20, .lockFor = 600};
inline constexpr GroupLimit kHomeTries{.window = 600, .fails = 20, .lockFor = 600};

// The token a request carries: the first "vimbrel_device" cookie with a value, else the
// "X-Vimbrel-Device" header, else the first "auth" query value, else "".
std::string deviceToken(const http::Request& r);

// True when the device's last note lies more than kDeviceIdle before now (0 = never).
bool expiredDevice(std::int64_t now, const PairedDevice& d);

// A share invite as pairing sees it (the share store itself belongs to guest sharing).
struct Invite {
  std::string kind;  // "server" for a friend's server, else a guest's invite
  std::string name;
  std::vector<std::string> folders;
  int kbps = 0;
  int screens = 0;
  bool downloads = false;
};

// What television pairing may do while the pairing request holds the pairing lock (the
// hook must not call back into the store's public operations, which take that lock).
// Valid only during the hook's call.
struct TicketCall {
  std::string_view ticket;
  std::string_view proof;
  std::string_view name;  // as sent, not yet cleaned
  bool outside = false;
  bool tls = false;
  // Counts a wrong try for the caller (its address lock and the remote lock-out).
  std::function<void()> wrong;
  // Stores the device under a new token, saves, and sets the device cookie on the
  // answer; the token.
  std::function<std::string(PairedDevice)> addDevice;
};

// What pairing asks of parts that are not the store's: invites, television tickets and
// the connect code. Each has a default that finds nothing.
struct PairingParts {
  // Looks an invite up without using it.
  std::function<std::optional<Invite>(std::string_view code)> peekInvite;
  // Uses an invite once; nothing when it is unknown, used or expired.
  std::function<std::optional<Invite>(std::string_view code)> takeInvite;
  // Pairs a television by its ticket and answers the request (called under the pairing
  // lock). Unset: no ticket exists, 404 "not found".
  std::function<void(http::ResponseWriter&, const TicketCall&)> pairByTicket;
  // The server's own connect code when the connect registration is ready.
  std::function<std::optional<std::string>()> readyCode;
};

// Sets the device cookie: "vimbrel_device", ten years, HttpOnly, SameSite Lax, and
// Secure over TLS.
void setDeviceCookie(http::ResponseWriter& w, std::string_view token, bool tls);

// A device's shown name from what a caller sent: white space trimmed, at most 60 bytes
// (never half a UTF-8 sequence), "Device" when nothing is left.
std::string cleanName(std::string_view name);

// One POST /api/pair, as the server's handler hands it over.
struct PairCall {
  std::string body;           // as read through the 2048-byte cap
  bool bodyTooLarge = false;  // the cap cut it: "bad request"
  std::string remoteHost;     // the host part of the remote address
  bool outside = false;       // came through remote access
  bool tls = false;           // the cookie gets "Secure"
  bool pairingOn = false;     // the "pairing" setting
};

class Store {
 public:
  explicit Store(std::string dataDir, Clock now = systemNow, PairingParts parts = {});
  ~Store();  // waits for snapshot writes still running
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // What the request guard does for a request that carries a token and does not come
  // from the loopback: load, the hourly sweep, the lookup, expiry, the seen note; a
  // change is written in the background. The request's copy of the device (its id set to
  // the short id, its hashes left out), or nothing.
  std::optional<PairedDevice> recognise(std::string_view token);

  // The current pairing code, a new one (valid kCodeValid) when none is valid.
  std::string pairCode();

  // POST /api/pair: the whole pairing request, answered on `w`.
  void pair(const PairCall& call, http::ResponseWriter& w);

  // DELETE /api/devices/{id}: deletes the first device whose id begins with the 8-character
  // short id; the deleted device's short id, or nothing (wrong length or no match).
  std::optional<std::string> forget(std::string_view shortId);

  // The settings page's "devices" rows, newest first.
  void writeDevicesList(json::Writer& w);

  // True when the "auth" query value names a known device that has not expired.
  bool authQueryOK(const http::Request& r);

  // The proof key of the device with this id (lower-case), when it is known, has one and
  // has not expired (POST /api/prove); nothing otherwise.
  std::optional<std::string> proofKeyOf(std::string_view id);

  // Stores a new device under a fresh token and saves; the token. (Television pairing.)
  std::string addDevice(PairedDevice d);

  // The profile the device of this token chose last: kept with the device, so that it
  // outlives a restart (the age limits go by it). Nothing for an unknown or expired
  // device, or one that never chose.
  std::optional<std::string> lastProfile(std::string_view token);
  // Keeps the profile as the device's last; a change is written in the background. An
  // unknown or expired device is left alone.
  void noteProfile(std::string_view token, const std::string& profileId);

  // Waits until every snapshot handed to the background writer is written.
  void waitForWrites();
  // Tests: the devices in memory, by device id.
  std::map<std::string, PairedDevice> snapshot();

 private:
  friend struct StoreTestAccess;  // tests reach the snapshot writer and the tries table

  struct Tries {
    int fails = 0;
    std::int64_t locked = 0;
    std::int64_t last = 0;
  };

  void loadLocked() REQUIRES(mu_);
  bool sweepLocked(std::int64_t now) REQUIRES(mu_);
  std::optional<std::pair<std::string, PairedDevice*>> byTokenLocked(std::string_view token) REQUIRES(mu_);
  // The same lookup with the token's device id and auth hash computed beforehand.
  std::optional<std::pair<std::string, PairedDevice*>> byHashesLocked(std::string id, const std::string& auth)
      REQUIRES(mu_);
  bool noteSeenLocked(const std::string& id, std::int64_t now) REQUIRES(mu_);
  std::string putLocked(std::string_view token, PairedDevice d) REQUIRES(mu_);
  // Encodes the map and numbers the snapshot.
  std::pair<std::string, std::uint64_t> snapshotLocked() REQUIRES(mu_);
  void saveLocked() REQUIRES(mu_);
  void writeInBackground(std::string snapshot, std::uint64_t number) EXCLUDES(writersMu_);
  void writeDevices(const std::string& snapshot, std::uint64_t number) EXCLUDES(writeMu_);
  Tries* triesOfLocked(const std::string& address, Tries& unstored) REQUIRES(mu_);
  void wrongLocked(Tries& t, bool outside) REQUIRES(mu_);
  // A new device under a fresh token, stored and saved; the token.
  std::string addLocked(PairedDevice d) REQUIRES(mu_);

  // A pairing request's answer, decided under the lock and written once it is released.
  struct PairBody;
  struct PairAnswer {
    int status = 200;
    std::string text;   // the refusal's sentence, or the JSON body
    std::string token;  // the new device's token (for the cookie)
  };
  // False when the television hook answered the request itself.
  bool pairLocked(const PairCall& call, const PairBody& body, http::ResponseWriter& w, PairAnswer& out)
      REQUIRES(mu_);

  std::string path_;
  Clock now_;
  PairingParts parts_;

  Mutex mu_;  // the pairing lock
  bool loaded_ GUARDED_BY(mu_) = false;
  std::map<std::string, PairedDevice> devices_ GUARDED_BY(mu_);
  std::int64_t swept_ GUARDED_BY(mu_) = 0;
  std::uint64_t seq_ GUARDED_BY(mu_) = 0;
  std::string code_ GUARDED_BY(mu_);
  std::int64_t until_ GUARDED_BY(mu_) = 0;
  std::map<std::string, Tries> tries_ GUARDED_BY(mu_);
  // The wrong tries of all callers through remote access, and of all on the home network.
  GroupTries outside_ GUARDED_BY(mu_);
  GroupTries home_ GUARDED_BY(mu_);

  // devices.json exists but could not be read: never replace it. Set only by the first
  // load, under the pairing lock and before any snapshot exists, so the writers read it
  // without that lock.
  bool readFailed_ = false;

  Mutex writeMu_;  // devicesWrite
  std::uint64_t done_ GUARDED_BY(writeMu_) = 0;

  // The background writers, joined by waitForWrites and the destructor; finished ones
  // are joined when the next one starts.
  struct Writer {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  Mutex writersMu_;
  std::vector<Writer> writers_ GUARDED_BY(writersMu_);
};

}  // namespace vimbrel::devices
