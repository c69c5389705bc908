// Age rules, the lookup switch and the manual match. Ages owns the age store (the owner's
// rules in ages.json, the device notes, every decision made with an age limit:
// age_store.h) with the flag that says whether some profile has an age level, the lookup
// switch with its set of blocked title keys, the certification loop, and the routes
// POST /api/lookup/forget, GET and POST /api/ages, GET and POST /api/match.
//
// Thread-safety: every method may be called from any thread.
// Locks: the age store's own (age_store.h), and the lookup switch's lock over its blocked
// set (lookup_.mu).
// Lock order: the lookup switch takes the configuration through ConfigSource (the
// settings' lock) and lets it go before it takes its own lock;
// holding its own it reads only the main library (the library's lock, a leaf). No lock
// of this feature is held while it asks the viewers (requestMax asks profileOf before it
// takes the device notes' lock), the device store (a leaf: a device's kept profile), the
// settings, the metadata store (the match's search,
// pin and unpin and the forgetting run with none held) or the friend hub, nor while it
// hands work to a background task. setLimited and limited are a flag without a lock: the
// viewers call them with their own lock held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "http/response.h"
#include "media/library.h"
#include "meta/metadata.h"
#include "server/ages/age_store.h"
#include "server/ages/certifications.h"
#include "server/ages/library_items.h"
#include "server/ages/match_follow_up.h"
#include "server/ages/ratings_loop.h"
#include "server/seams/clock.h"
#include "server/seams/device_profiles.h"
#include "server/seams/friends.h"
#include "server/seams/lookup_switch.h"
#include "server/seams/own_ages.h"
#include "server/seams/settings.h"

namespace vimbrel::server {

struct TitleKind;

class Ages final : public LookupSwitch, public OwnAges, private RatingsWork {
 public:
  // `metadata` is the metadata component whose manual match and records the match and the
  // forgetting use, and `certs` what the age rules read of it; both none in a server
  // without a data folder, which also keeps its rules in memory only (`dataDir` empty).
  // `devices` keeps each paired device's last profile beside the notes of this start.
  Ages(const media::Library& library, meta::Metadata* metadata, Certifications* certs, const Friends& friends,
       const ConfigSource& config, MatchFollowUp& followUp, const Clock& clock, DeviceProfiles& devices,
       std::string dataDir);
  Ages(const Ages&) = delete;
  Ages& operator=(const Ages&) = delete;

  // Reads ages.json of the data folder (AgeStore::load).
  void load();
  AgeStore& store() { return store_; }
  const AgeStore& store() const { return store_; }
  // The last profile of each paired device, as the device store keeps it.
  DeviceProfiles& deviceProfiles() { return devices_; }

  // Some profile has an age level: the profile handlers tell, the age-limit wrapper asks.
  void setLimited(bool on) { store_.setLimited(on); }
  bool limited() const { return store_.limited(); }

  // ---- The lookup switch (lookup.cpp) ----
  // May the title key be looked up online: no while "noLookup" is on, or while an item
  // of the title lies under a folder of "noLookupDirs" (known from a set of blocked keys
  // rebuilt at most every lookupCacheFor).
  bool lookupAllowed(std::string_view key) const override;
  bool lookupAllowedInfo(const media::Info& item) const;
  // Drops the blocked set: after a library scan and after a settings change.
  void lookupReset() override;
  // Moves at every lookupReset (the library answer's cache).
  std::uint64_t lookupGeneration() const override { return lookup_.gen.load(); }

  // ---- The owner's ages in the library answer's records ----
  void applyOwnAges(ShownMeta& records) const override { store_.applyOwnAges(records); }
  std::uint64_t agesGeneration() const override { return store_.generation(); }

  // The certification and retry loop; runs until `stop` (start-up: for the process's life).
  // `timing` gives its times and `waits` waits them (tests stand in for both); its work
  // is this feature's own (RatingsWork, over the metadata store).
  void runCertifications(std::stop_token stop = {}, RatingsLoop timing = {}, RatingsWaits& waits = clockWaits());

  void handleLookupForget(http::Request& r, http::ResponseWriter& w);
  void handleAges(http::Request& r, http::ResponseWriter& w);
  void handleSetAges(http::Request& r, http::ResponseWriter& w);
  void handleMatchSearch(http::Request& r, http::ResponseWriter& w);
  void handleMatchPick(http::Request& r, http::ResponseWriter& w);

 private:
  // One pass of the certification loop: the key in force, the metadata store's top-up and
  // retry over the main library.
  std::optional<std::string> key() override;
  int topUp(const std::string& key) override;
  int retry(const std::string& key) override;
  TitleKind matchKind(std::string_view key) const;

  const media::Library& library_;
  meta::Metadata* meta_;
  Certifications* certs_;
  const Friends& friends_;
  const ConfigSource& config_;
  MatchFollowUp& followUp_;
  const Clock& clock_;
  DeviceProfiles& devices_;
  const std::string dataDir_;
  MediaLibraryItems items_;
  AgeStore store_;

  // The lookup switch's set of blocked title keys (lookup.cpp).
  struct LookupCache {
    std::mutex mu;
    std::chrono::steady_clock::time_point at;                   // under mu: when the set was built
    std::optional<std::set<std::string, std::less<>>> blocked;  // under mu; absent: not built
    std::atomic<std::uint64_t> gen{0};
  };
  mutable LookupCache lookup_;
};

}  // namespace vimbrel::server
