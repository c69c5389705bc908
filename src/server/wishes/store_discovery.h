// Discovery's questions answered by the metadata component (meta/metadata.h): the film
// database through its discovery, the identities and change count of its records. A server without
// a data folder has no store: every question then fails ("discovery is not available"),
// no identity is known and the count stays 0.
//
// Thread-safety: as the store's own calls (any thread, no lock of the caller).
#pragma once

#include "meta/metadata.h"
#include "server/wishes/discovery_source.h"

namespace vimbrel::server {

class StoreDiscovery final : public DiscoverySource {
 public:
  // `store` may be null; when not, it outlives this.
  explicit StoreDiscovery(const meta::Metadata* metadata) : meta_(metadata) {}

  Result<std::vector<meta::Found>> search(const std::string& query, const std::string& lang,
                                          const std::string& tmdbKey) override;
  Result<meta::FoundDetail> detail(const std::string& kind, std::int64_t id, const std::string& lang,
                                   const std::string& tmdbKey) override;
  Result<meta::Certification> cert(const std::string& kind, std::int64_t id, const std::string& tmdbKey) override;
  Result<std::string> picture(const std::string& size, const std::string& path) override;
  void idents(const IdentVisitor& visit) override;
  std::uint64_t generation() override;

 private:
  const meta::Metadata* meta_;
};

}  // namespace vimbrel::server
