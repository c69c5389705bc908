// What the age rules read of the metadata store (a title's certification, every record
// with its artwork names, the count that moves when a record changes) and the work of
// the certification loop (topping up certifications, retrying titles not found).
//
// Thread-safety: safe from any thread; an implementation takes only the store's own
// locks, as leaves (the art gate calls artOf while holding its lock).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/info.h"
#include "meta/certification.h"
#include "server/seams/friends.h"

namespace vimbrel::server {

class Certifications {
 public:
  virtual ~Certifications() = default;
  // The title's certification, when it has one.
  virtual std::optional<meta::Certification> cert(const std::string& key) const = 0;
  // Visits every record with its certification and artwork names.
  virtual void artOf(const ArtVisit& visit) const = 0;
  // Moves when a record changes.
  virtual std::uint64_t generation() const = 0;
  // Asks the film database for up to `n` missing certifications with the key; the titles
  // it handled.
  virtual int topUpCerts(const std::string& key, int n) = 0;
  // Searches up to `n` of the main library's titles not found again; the titles it handled.
  virtual int retryMisses(const std::vector<media::Info>& items, const std::string& key, int n) = 0;
};

}  // namespace vimbrel::server
