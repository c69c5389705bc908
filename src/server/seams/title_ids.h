// The IMDb id of a title, as the metadata store keeps it for the title key.
//
// Thread-safety: safe from any thread; an implementation takes the store's read lock.
#pragma once

#include <string>

namespace vimbrel::server {

class TitleIds {
 public:
  virtual ~TitleIds() = default;
  // "tt" and digits, or "" when the store has no record or no id for the key.
  virtual std::string imdbOf(const std::string& titleKey) const = 0;
};

}  // namespace vimbrel::server
