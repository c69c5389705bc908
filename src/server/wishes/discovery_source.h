// What discovery and the wish list ask of the film database and of the metadata store:
// the mixed search, one title in detail, one title's certification, one picture of the
// image server, and the identities of the library's own titles with their change count.
// The real one asks the metadata store (store_discovery.h); tests stand in for it.
//
// Thread-safety: called from any request thread at once, with no lock of the wish list
// held (the film database may take seconds to answer).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "meta/discover.h"
#include "meta/certification.h"
#include "server/wishes/lib_index.h"

namespace vimbrel::server {

class DiscoverySource {
 public:
  virtual ~DiscoverySource() = default;
  // Each question asks with the film-database key in force, which the caller passes.
  virtual Result<std::vector<meta::Found>> search(const std::string& query, const std::string& lang,
                                                  const std::string& tmdbKey) = 0;
  virtual Result<meta::FoundDetail> detail(const std::string& kind, std::int64_t id, const std::string& lang,
                                           const std::string& tmdbKey) = 0;
  virtual Result<meta::Certification> cert(const std::string& kind, std::int64_t id, const std::string& tmdbKey) = 0;
  // The bytes of one picture of the image server, in a size it is asked for.
  virtual Result<std::string> picture(const std::string& size, const std::string& path) = 0;
  // Visits the identity of every record not marked missing.
  virtual void idents(const IdentVisitor& visit) = 0;
  // Moves when a record, an episode record or a certification changes: what `idents`
  // gives may differ from then on.
  virtual std::uint64_t generation() = 0;
};

}  // namespace vimbrel::server
