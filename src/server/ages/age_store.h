// The age store: the owner's age rules (ages.json), the flag that says whether any
// profile carries an age level, the profile each device used last, and every decision
// made with an age limit: how old a title is, whether a limited request may see a title
// or a picture. No other part decides an age; they all ask through shownTo and
// artAllowed (limits.h), which end here.
//
// Thread-safety: every method may be called from any thread. Its locks: the rules' lock
// (mu_), the device notes' (devMu_) and the library paths' (pathsMu_) are leaves, none
// held while another part is asked; the art gate's lock (artMu_) is held while the gate
// is built, and so comes before the library paths' and the rules' locks and before the
// locks of what it reads then: the main library, the metadata store and the friend hub.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "http/request.h"
#include "json/json.h"
#include "server/ages/certifications.h"
#include "server/ages/library_items.h"
#include "server/library/library_answer.h"
#include "server/seams/clock.h"
#include "server/seams/friends.h"

namespace vimbrel::server {

struct AgeLimit;

// The content of ages.json. Field order is the key order of the file; both members are
// left out when empty.
struct AgeRules {
  std::map<std::string, int> titles;  // title key -> the owner's age for it, 0 to 21
  std::vector<std::string> folders;   // media folders whose titles are fine for everyone
                                      // when nothing else gives their age

  bool operator==(const AgeRules&) const = default;
};

// The two members as the file holds them, read entry by entry (age_store.cpp): a file
// edited by hand keeps every rule it can, and a bad one can only hide more.
struct RuleAges {
  void write(json::Writer& w, const std::map<std::string, int>& titles) const;
  void read(json::Reader& r, std::map<std::string, int>& titles) const;
};
struct RuleFolders {
  void write(json::Writer& w, const std::vector<std::string>& folders) const;
  void read(json::Reader& r, std::vector<std::string>& folders) const;
};

template <class F>
void fields(F& f, AgeRules& x) {
  f.omitEmpty("titles", x.titles, RuleAges{});
  f.omitEmpty("folders", x.folders, RuleFolders{});
}

// GET /api/ages: the same two members, always present.
struct AgesAnswer {
  const AgeRules* rules = nullptr;
};
// Explicit: an answer only, which writes both members even when empty (or no rules).
void toJson(json::Writer& w, const AgesAnswer& a);

// Ages a request's limit is compared with: a kids profile sees up to 7, teens up to 14.
inline constexpr int kKidsMax = 7;
inline constexpr int kTeensMax = 14;
// The highest age a rule may give.
inline constexpr int kMaxRuleAge = 21;
// Devices whose last profile is remembered.
inline constexpr std::size_t kMaxDeviceNotes = 2000;

class AgeStore {
 public:
  // What it reads: the main library's items, the metadata store's certifications (none
  // in a server without a data folder: no title has one), the friend hub and the clock.
  AgeStore(const LibraryItems& library, const Certifications* certs, const Friends& friends, const Clock& clock);
  AgeStore(const AgeStore&) = delete;
  AgeStore& operator=(const AgeStore&) = delete;

  // Reads ages.json of the data folder. A missing file: no rules. A file that cannot be
  // read, or whose bytes are not the rules, is kept aside as ".unreadable" (when not
  // JSON) and leaves the store unread: until the file is read again every limited
  // request sees nothing, since the lost rules may have been the ones hiding titles.
  void load(const std::string& dataDir);
  // Reads the file again when it could not be read last time; true when the rules are
  // known afterwards.
  bool reread();
  // The rules could not be read and are not known.
  bool unread() const { return unread_.load(); }
  // The rules could not be read because the file itself could not be (not because its
  // bytes were bad): writing over it would lose it.
  bool unreadable() const;

  // ---- the owner's rules ----
  AgeRules rules() const;
  // Sets (an age) or removes (none) the rule of a title key, and saves. A failed save
  // changes nothing, in memory or in the file, and is the error.
  Result<void> setTitle(const std::string& key, std::optional<int> age);
  // Marks a folder fine for everyone or unmarks it (every spelling of it that sameFolder
  // takes for it goes), and saves; a failed save changes nothing.
  Result<void> setFolder(const std::string& folder, bool fine);
  // Gives each old title key's rule to its new key when the new key has none, and saves;
  // nothing is written when no rule moves (title_key_moves.h).
  Result<void> moveTitleKeys(const std::map<std::string, std::string>& moves);
  // Moves on every saved change and when the rules become known again. Kept answers
  // read it before anything else, so an unread file is tried again here too.
  std::uint64_t generation() const {
    knownNow();
    return gen_.load();
  }

  // ---- the flag ----
  void setLimited(bool on) { limited_.store(on); }
  bool limited() const { return limited_.load(); }

  // ---- the profile each device used last in this run (paired devices also keep theirs
  // in the device store, which outlives a restart) ----
  // True when the note is new or names another profile than before.
  bool noteDevice(const std::string& key, const std::string& pid);
  std::optional<std::string> deviceProfile(const std::string& key) const;
  std::size_t deviceNotes() const;

  // ---- ages ----
  // How old a title is: the owner's rule, else its certification, else 0 when its file
  // lies in a folder marked fine; none when unknown (and always none while unread).
  std::optional<int> ageOf(std::string_view key, std::string_view path) const;
  // A limit of `max` may see the title: its age is known and not above max.
  bool allows(int max, std::string_view key, std::string_view path) const;
  // A limit may see the title key: a key of the main library by the path of its first
  // item, any other by the friend hub (a key nobody knows is not allowed).
  bool allowsKey(const AgeLimit& limit, std::string_view key) const;
  // Whether the main library, or else a friend, has the title key.
  bool keyInLibrary(std::string_view key) const;
  // Whether an artwork name belongs to a title that a limit of `max` may see.
  bool artAllowed(std::string_view name, int max) const;
  // Shows the owner's rules in encoded metadata records: each ruled key of the map gets
  // the certification "All" (age 0) or the age and "+", and that age.
  void applyOwnAges(ShownMeta& records) const;

 private:
  struct KeyPaths;
  std::shared_ptr<const KeyPaths> keyPaths() const;
  std::shared_ptr<const AgeRules> snapshot() const;
  // Whether the rules are known, reading the file again (at most once a minute) when not.
  bool knownNow() const;
  bool readFile(bool first) const;
  Result<void> save(const AgeRules& next) const;
  Result<void> change(const std::function<void(AgeRules&)>& edit);
  std::int64_t clock() const;

  const LibraryItems& library_;
  const Certifications* certs_;
  const Friends& friends_;
  const Clock& clock_;
  std::string path_;
  // Guards the pointer to the rules; the rules themselves are never changed, only
  // replaced, so a reader keeps its copy without holding the lock.
  mutable SharedMutex mu_;
  mutable std::shared_ptr<const AgeRules> rules_ GUARDED_BY(mu_);
  mutable bool unreadable_ GUARDED_BY(mu_) = false;
  // The hash of the bad bytes last kept aside as ages.json.unreadable.
  mutable std::optional<std::size_t> keptHash_ GUARDED_BY(mu_);
  mutable std::atomic<bool> unread_{false};
  mutable std::atomic<std::int64_t> lastTry_{0};
  mutable std::atomic<std::uint64_t> gen_{0};
  std::atomic<bool> limited_{false};

  struct DeviceNote {
    std::string pid;
    std::int64_t at = 0;
  };
  mutable Mutex devMu_;
  std::map<std::string, DeviceNote> dev_ GUARDED_BY(devMu_);

  // The art gate: the names a limit below 14 may fetch, and those a limit of 14 or more.
  struct ArtGate {
    bool made = false;
    std::int64_t madeAt = 0;
    std::uint64_t key = 0;
    std::unordered_set<std::string> kids;
    std::unordered_set<std::string> teens;
  };
  mutable Mutex artMu_;
  mutable ArtGate art_ GUARDED_BY(artMu_);

  mutable Mutex pathsMu_;
  mutable std::shared_ptr<const KeyPaths> paths_ GUARDED_BY(pathsMu_);
};

// The limit of a profile's level: 7 for "kids", 14 for "teens", -1 for anything else.
int levelMax(std::string_view level);

// The device key of a request: "t:" and 24 hex digits of a labelled SHA-256 of its device
// token; without a token "a:" and the caller's address, for a request not from outside;
// else "".
std::string devKey(const http::Request& r);

}  // namespace vimbrel::server
