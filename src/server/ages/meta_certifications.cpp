/*
 * Splits the interface over two parts of the metadata component: reads go to its records, top-ups
 * and retries to its jobs.
 */
#include "server/ages/meta_certifications.h"

namespace vimbrel::server {

// Nothing is cached here, so each call asks the records anew.
std::optional<meta::Certification> MetaCertifications::cert(const std::string& key) const {
  return meta_.records().cert(key);
}

void MetaCertifications::artOf(const ArtVisit& visit) const { meta_.records().artOf(visit); }

std::uint64_t MetaCertifications::generation() const { return meta_.records().generation(); }

int MetaCertifications::topUpCerts(const std::string& key, int n) { return meta_.jobs().topUpCerts(key, n); }

int MetaCertifications::retryMisses(const std::vector<media::Info>& items, const std::string& key, int n) {
  return meta_.jobs().retryMisses(items, key, n);
}

}  // namespace vimbrel::server
