// The certifications of the metadata component: its records' cert, artOf and
// generation (meta.json), and its jobs' topUpCerts and retryMisses.
#pragma once

#include "meta/metadata.h"
#include "server/ages/certifications.h"

namespace vimbrel::server {

class MetaCertifications final : public Certifications {
 public:
  explicit MetaCertifications(meta::Metadata& metadata) : meta_(metadata) {}
  std::optional<meta::Certification> cert(const std::string& key) const override;
  void artOf(const ArtVisit& visit) const override;
  std::uint64_t generation() const override;
  int topUpCerts(const std::string& key, int n) override;
  int retryMisses(const std::vector<media::Info>& items, const std::string& key, int n) override;

 private:
  meta::Metadata& meta_;
};

}  // namespace vimbrel::server
