// The age rules' feature: its parts put together, and the certification loop.
#include "server/ages/ages.h"

namespace vimbrel::server {

// Builds the age store over the library and passes this object to the ratings loop as its work,
// with the private methods here supplying the key, top-up and retry; items_ must stay declared
// before store_, which keeps a reference to it.
Ages::Ages(const media::Library& library, meta::Metadata* metadata, Certifications* certs, const Friends& friends,
           const ConfigSource& config, MatchFollowUp& followUp, const Clock& clock, DeviceProfiles& devices,
           std::string dataDir)
    : library_(library),
      meta_(metadata),
      certs_(certs),
      friends_(friends),
      config_(config),
      followUp_(followUp),
      clock_(clock),
      devices_(devices),
      dataDir_(std::move(dataDir)),
      items_(library),
      store_(items_, certs, friends, clock) {}

void Ages::load() { store_.load(dataDir_); }

void Ages::runCertifications(std::stop_token stop, RatingsLoop timing, RatingsWaits& waits) {
  runRatings(*this, timing, waits, stop);
}

// Asks the settings on each call, so a change needs no restart; NoLookup yields no key even when
// one is configured.
std::optional<std::string> Ages::key() {
  const Config cfg = config_.config();
  if (cfg.NoLookup) return std::nullopt;
  return config_.filmDatabaseKey();
}

int Ages::topUp(const std::string& key) { return certs_ != nullptr ? certs_->topUpCerts(key, 20) : 0; }

int Ages::retry(const std::string& key) {
  if (certs_ == nullptr) return 0;
  std::vector<media::Info> list;
  for (const media::Item& i : library_.List()) {
    // Null entries are skipped because the copy dereferences the item.
    if (i) list.push_back(*i);
  }
  return certs_->retryMisses(list, key, 3);
}

}  // namespace vimbrel::server
