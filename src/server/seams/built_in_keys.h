// The program's own service keys, which stand in where the owner's settings give none.
//
// Thread-safety: safe from any thread, no lock held by the caller needed.
#pragma once

#include <string>

namespace vimbrel::server {

class BuiltInKeys {
 public:
  virtual ~BuiltInKeys() = default;
  // The film database's key; "" when the program has none.
  virtual std::string filmDatabase() const = 0;
  // The video site's key; "" when the program has none.
  virtual std::string videoSite() const = 0;
  // The two subtitle services' keys; "" when the program has none.
  virtual std::string subDL() const = 0;
  virtual std::string openSubtitles() const = 0;
};

}  // namespace vimbrel::server
