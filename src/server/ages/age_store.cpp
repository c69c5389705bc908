// The age store: the owner's rules and their file, the device notes, how old a title is,
// the art gate and the owner's ages shown in the records.
#include "server/ages/age_store.h"

#include <algorithm>
#include <unordered_map>

#include <boost/json.hpp>

#include "devices/device.h"
#include "devices/store.h"
#include "log/log.h"
#include "meta/key.h"
#include "safefile/safefile.h"
#include "server/ages/limits.h"
#include "server/library/title_key_moves.h"
#include "server/settings/config.h"
#include "server/settings/folders.h"
#include "server/front/marks.h"
#include "statefile/statefile.h"

namespace vimbrel::server {

namespace {

// The purpose label of the device key's hash: 15 bytes, used by no other hash.
constexpr std::string_view kDeviceNoteLabel = "vimbrel-agedev:";
static_assert(kDeviceNoteLabel.size() == 15);

// A device's note is not written again within this many seconds for the same profile.
constexpr std::int64_t kNoteEvery = 60;
// The art gate is rebuilt at least this often (seconds).
constexpr std::int64_t kArtRebuild = 60;
// A store whose file could not be read tries again at most this often (seconds).
constexpr std::int64_t kRereadEvery = 60;

bool blank(std::string_view bytes) { return bytes.find_first_not_of(" \t\n\r") == std::string_view::npos; }

std::string written(int age) { return age == 0 ? std::string("All") : std::to_string(age) + "+"; }

// The record with its certification and age replaced, the other members as they were;
// the two go where the record's field order puts them (before certAt, tmdb, tries and
// fetched), the age left out when 0 as every empty field is.
std::optional<std::string> withAge(std::string_view record, int age) {
  auto parsed = json::parse(record);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  static constexpr std::string_view after[] = {"certAt", "tmdb", "tries", "fetched"};
  boost::json::object next;
  bool placed = false;
  auto place = [&] {
    next["cert"] = written(age);
    if (age != 0) next["age"] = age;
    placed = true;
  };
  for (const auto& [k, v] : parsed->get_object()) {
    const std::string_view name(k.data(), k.size());
    if (name == "cert" || name == "age") continue;
    if (!placed && std::find(std::begin(after), std::end(after), name) != std::end(after)) place();
    next[k] = v;
  }
  if (!placed) place();
  json::Writer w;
  json::write(w, boost::json::value(std::move(next)), json::Members::asHeld);
  if (w.failed()) return std::nullopt;
  return w.take();
}

}  // namespace

struct AgeStore::KeyPaths {
  std::uint64_t generation = 0;
  // Title key -> the path of the first item in the library's order with it.
  std::unordered_map<std::string, std::string> first;
};

void RuleAges::write(json::Writer& w, const std::map<std::string, int>& titles) const { w.value(titles); }

// An object, else the file is not the rules. Within it every entry counts: an age that is
// not a whole number from 0 to 21 counts as 21, which hides the title from every limit,
// as an unknown age would.
void RuleAges::read(json::Reader& r, std::map<std::string, int>& titles) const {
  if (!r.isObject()) {
    r.fail("expected an object");
    return;
  }
  std::map<std::string, int> out;
  for (const std::string& k : r.keys()) {
    const std::string key = json::detail::toValidUtf8(k);
    json::Reader age = r.member(k)->alone();
    std::int64_t value = -1;
    if (age.isInteger()) age.read(value);
    if (!age.ok() || value < 0 || value > kMaxRuleAge) {
      log::logf("ages.json: the age of %s cannot be read; it counts as %d until it is set again", key, kMaxRuleAge);
      value = kMaxRuleAge;
    }
    out[key] = static_cast<int>(value);
  }
  titles = std::move(out);
}

void RuleFolders::write(json::Writer& w, const std::vector<std::string>& folders) const { w.value(folders); }

// A list, else the file is not the rules. A folder that is not a text is dropped, since a
// folder can only show more.
void RuleFolders::read(json::Reader& r, std::vector<std::string>& folders) const {
  if (!r.isArray()) {
    r.fail("expected a list");
    return;
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < r.size(); ++i) {
    json::Reader f = r.element(i);
    if (!f.isString()) continue;
    std::string folder;
    f.read(folder);
    out.push_back(std::move(folder));
  }
  folders = std::move(out);
}

void toJson(json::Writer& w, const AgesAnswer& a) {
  static const AgeRules none;
  const AgeRules& r = a.rules != nullptr ? *a.rules : none;
  w.beginObject();
  w.field("titles", r.titles);
  w.field("folders", r.folders);
  w.endObject();
}

AgeStore::AgeStore(const LibraryItems& library, const Certifications* certs, const Friends& friends,
                   const Clock& clock)
    : library_(library), certs_(certs), friends_(friends), clock_(clock), rules_(std::make_shared<const AgeRules>()) {}

std::int64_t AgeStore::clock() const { return clock_.unixSeconds(); }

void AgeStore::load(const std::string& dataDir) {
  path_ = dataDir.empty() ? std::string() : dataDir + "/ages.json";
  if (path_.empty()) return;
  readFile(true);
}

bool AgeStore::readFile(bool first) const {
  lastTry_.store(clock());
  auto bytes = statefile::readIfPresent(path_);
  WriterLock lock(mu_);
  if (!bytes) {
    if (first) log::logf("ages.json cannot be read: %v", bytes.error());
    unreadable_ = true;
    unread_.store(true);
    return false;
  }
  unreadable_ = false;
  if (!*bytes || blank(**bytes)) {
    rules_ = std::make_shared<const AgeRules>();
  } else {
    const std::string& text = **bytes;
    auto parsed = json::parse(text);
    std::optional<AgeRules> rules;
    if (parsed) {
      // The shape must be ours (an object, `titles` an object, `folders` a list), else
      // nothing is taken.
      json::Reader r(*parsed);
      AgeRules read;
      if (r.isObject()) r.read(read);
      if (r.isObject() && r.ok()) rules = std::move(read);
    }
    if (!rules) {
      // Bad bytes are kept aside before anything may write over them: at the first read
      // and again whenever the file holds other bad bytes at a later read. Without a copy
      // the file is never written over.
      const std::size_t hash = std::hash<std::string>{}(text);
      if (!keptHash_ || *keptHash_ != hash) {
        bool kept = true;
        if (!parsed) {
          kept = statefile::keepUnreadable(path_, text);
        } else if (auto copy = safefile::WriteFile(path_ + ".unreadable", text, 0600); !copy) {
          // JSON of another shape: keepUnreadable keeps only what is not JSON at all.
          log::logf("ages.json cannot be read, and no copy of it could be kept: %v", copy.error());
          kept = false;
        } else {
          log::line("ages.json cannot be read; a copy was kept as ages.json.unreadable");
        }
        if (kept) {
          keptHash_ = hash;
        } else {
          unreadable_ = true;
        }
      }
      unread_.store(true);
      return false;
    }
    rules_ = std::make_shared<const AgeRules>(std::move(*rules));
  }
  if (unread_.exchange(false)) gen_.fetch_add(1);
  return true;
}

bool AgeStore::reread() {
  if (!unread_.load()) return true;
  if (path_.empty()) return false;
  return readFile(false);
}

bool AgeStore::knownNow() const {
  if (!unread_.load()) return true;
  const std::int64_t now = clock();
  std::int64_t last = lastTry_.load();
  if (!path_.empty() && now - last >= kRereadEvery && lastTry_.compare_exchange_strong(last, now)) readFile(false);
  return !unread_.load();
}

bool AgeStore::unreadable() const {
  ReaderLock lock(mu_);
  return unreadable_;
}

AgeRules AgeStore::rules() const {
  ReaderLock lock(mu_);
  return *rules_;
}

std::shared_ptr<const AgeRules> AgeStore::snapshot() const {
  ReaderLock lock(mu_);
  return rules_;
}

Result<void> AgeStore::save(const AgeRules& next) const {
  if (path_.empty()) return {};  // a server without a data folder keeps its rules in memory
  auto text = json::encode(next);
  if (!text) return std::unexpected(text.error());
  return safefile::WriteFile(path_, *text, 0600);
}

Result<void> AgeStore::change(const std::function<void(AgeRules&)>& edit) {
  WriterLock lock(mu_);
  if (unreadable_) return fail("ages.json cannot be read, so it is not written over");
  AgeRules next = *rules_;
  edit(next);
  // Saved first, taken into memory only once kept: a change the file does not hold
  // would be gone at the next start while the owner believes it made.
  if (auto saved = save(next); !saved) {
    log::logf("save ages: %v", saved.error());
    return saved;
  }
  rules_ = std::make_shared<const AgeRules>(std::move(next));
  unread_.store(false);  // the file holds the rules in force again
  gen_.fetch_add(1);
  return {};
}

Result<void> AgeStore::setTitle(const std::string& key, std::optional<int> age) {
  return change([&](AgeRules& r) {
    if (age) {
      r.titles[key] = *age;
    } else {
      r.titles.erase(key);
    }
  });
}

Result<void> AgeStore::setFolder(const std::string& folder, bool fine) {
  return change([&](AgeRules& r) {
    std::erase_if(r.folders, [&](const std::string& f) { return sameFolder(f, folder); });
    if (fine) r.folders.push_back(folder);
  });
}

Result<void> AgeStore::moveTitleKeys(const std::map<std::string, std::string>& moves) {
  AgeRules now = rules();
  if (!moveKeys(now.titles, moves)) return {};
  // Moved again under the lock: a rule set meanwhile under a new key stays.
  return change([&](AgeRules& r) { moveKeys(r.titles, moves); });
}

bool AgeStore::noteDevice(const std::string& key, const std::string& pid) {
  if (key.empty()) return false;
  const std::int64_t now = clock();
  MutexLock lock(devMu_);
  auto it = dev_.find(key);
  const bool changed = it == dev_.end() || it->second.pid != pid;
  if (!changed && now - it->second.at < kNoteEvery) return false;
  if (it == dev_.end() && dev_.size() >= kMaxDeviceNotes) {
    auto oldest = dev_.begin();
    for (auto e = dev_.begin(); e != dev_.end(); ++e) {
      if (e->second.at < oldest->second.at) oldest = e;
    }
    dev_.erase(oldest);
  }
  dev_[key] = DeviceNote{pid, now};
  return changed;
}

std::optional<std::string> AgeStore::deviceProfile(const std::string& key) const {
  if (key.empty()) return std::nullopt;
  MutexLock lock(devMu_);
  auto it = dev_.find(key);
  if (it == dev_.end()) return std::nullopt;
  return it->second.pid;
}

std::size_t AgeStore::deviceNotes() const {
  MutexLock lock(devMu_);
  return dev_.size();
}

std::optional<int> AgeStore::ageOf(std::string_view key, std::string_view path) const {
  if (!knownNow()) return std::nullopt;
  // The rules' lock is let go before the metadata store is asked.
  const std::shared_ptr<const AgeRules> rules = snapshot();
  if (auto it = rules->titles.find(std::string(key)); it != rules->titles.end()) return it->second;
  if (certs_ != nullptr) {
    if (auto c = certs_->cert(std::string(key))) return c->age;
  }
  if (!path.empty() && !rules->folders.empty() && insideAny(std::string(path), rules->folders)) return 0;
  return std::nullopt;
}

bool AgeStore::allows(int max, std::string_view key, std::string_view path) const {
  const std::optional<int> age = ageOf(key, path);
  return age && *age <= max;
}

std::shared_ptr<const AgeStore::KeyPaths> AgeStore::keyPaths() const {
  // Read before the list: a change during the walk leaves a stale count, made again next time.
  const std::uint64_t generation = library_.generation();
  {
    MutexLock lock(pathsMu_);
    if (paths_ && paths_->generation == generation) return paths_;
  }
  auto made = std::make_shared<KeyPaths>();
  made->generation = generation;
  for (const media::Item& item : library_.items()) {
    if (item) made->first.try_emplace(meta::Key(*item), item->Path);
  }
  MutexLock lock(pathsMu_);
  paths_ = made;
  return made;
}

bool AgeStore::allowsKey(const AgeLimit& limit, std::string_view key) const {
  const auto paths = keyPaths();
  if (auto it = paths->first.find(std::string(key)); it != paths->first.end()) {
    return allows(limit.max, key, it->second);
  }
  return friends_.keyAllowed(&limit, key);
}

bool AgeStore::keyInLibrary(std::string_view key) const {
  if (keyPaths()->first.contains(std::string(key))) return true;
  return friends_.keyKnown(key);
}

bool AgeStore::artAllowed(std::string_view name, int max) const {
  if (name.empty() || !knownNow()) return false;
  MutexLock lock(artMu_);
  const std::uint64_t metaGen = certs_ != nullptr ? certs_->generation() : 0;
  const std::uint64_t key = (metaGen << 32) + gen_.load();
  const std::int64_t now = clock();
  if (!art_.made || art_.key != key || now - art_.madeAt > kArtRebuild) {
    art_.kids.clear();
    art_.teens.clear();
    // The library's list is taken before the rules' lock.
    const auto paths = keyPaths();
    const std::shared_ptr<const AgeRules> rules = snapshot();
    auto add = [&](const std::vector<std::string>& names, int age) REQUIRES(artMu_) {
      for (const std::string& n : names) {
        if (n.empty()) continue;
        if (age <= kKidsMax) art_.kids.insert(n);
        if (age <= kTeensMax) art_.teens.insert(n);
      }
    };
    if (certs_ != nullptr) {
      certs_->artOf([&](const std::string& k, const std::string& label, int age, const std::vector<std::string>& art)
                          REQUIRES(artMu_) {
        if (auto rule = rules->titles.find(k); rule != rules->titles.end()) {
          add(art, rule->second);
        } else if (!label.empty()) {
          add(art, age);
        } else if (!rules->folders.empty()) {
          auto p = paths->first.find(k);
          if (p != paths->first.end() && !p->second.empty() && insideAny(p->second, rules->folders)) add(art, 0);
        }
      });
    }
    friends_.artOf([&](const std::string& k, const std::string& label, int age, const std::vector<std::string>& art)
                          REQUIRES(artMu_) {
      if (auto rule = rules->titles.find(k); rule != rules->titles.end()) {
        add(art, rule->second);
      } else if (!label.empty()) {
        add(art, age);
      }
    });
    art_.made = true;
    art_.key = key;
    art_.madeAt = now;
  }
  return (max < kTeensMax ? art_.kids : art_.teens).contains(std::string(name));
}

void AgeStore::applyOwnAges(ShownMeta& records) const {
  const std::shared_ptr<const AgeRules> rules = snapshot();
  for (const auto& [key, age] : rules->titles) {
    const std::optional<std::string_view> record = records.find(key);
    if (!record || record->empty()) continue;
    if (auto edited = withAge(*record, age)) records.replace(key, std::move(*edited));
  }
}

int levelMax(std::string_view level) {
  if (level == "kids") return kKidsMax;
  if (level == "teens") return kTeensMax;
  return -1;
}

std::string devKey(const http::Request& r) {
  const std::string token = devices::deviceToken(r);
  if (!token.empty()) return "t:" + devices::sha256Hex(kDeviceNoteLabel, token).substr(0, 24);
  if (!cameFromOutside(r)) return "a:" + r.remoteHost();
  return {};
}

}  // namespace vimbrel::server
