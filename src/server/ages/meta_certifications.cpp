#include "server/ages/meta_certifications.h"

namespace vimbrel::server {

std::optional<meta::Certification> MetaCertifications::cert(const std::string& key) const { return store_.Cert(key); }

void MetaCertifications::artOf(const ArtVisit& visit) const { store_.ArtOf(visit); }

std::uint64_t MetaCertifications::generation() const { return store_.Gen(); }

int MetaCertifications::topUpCerts(const std::string& key, int n) { return store_.TopUpCerts(key, n); }

int MetaCertifications::retryMisses(const std::vector<media::Info>& items, const std::string& key, int n) {
  return store_.RetryMisses(items, key, n);
}

}  // namespace vimbrel::server
