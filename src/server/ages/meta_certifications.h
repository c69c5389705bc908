// The certifications of the metadata store (meta.json): Cert, ArtOf, Gen, TopUpCerts
// and RetryMisses.
#pragma once

#include "server/ages/certifications.h"

namespace vimbrel::server {

class MetaCertifications final : public Certifications {
 public:
  explicit MetaCertifications(meta::Store& store) : store_(store) {}
  std::optional<meta::Certification> cert(const std::string& key) const override;
  void artOf(const ArtVisit& visit) const override;
  std::uint64_t generation() const override;
  int topUpCerts(const std::string& key, int n) override;
  int retryMisses(const std::vector<media::Info>& items, const std::string& key, int n) override;

 private:
  meta::Store& store_;
};

}  // namespace vimbrel::server
