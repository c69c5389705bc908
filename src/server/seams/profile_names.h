// A profile's name by its id, for the parts that show who is watching.
//
// Thread-safety: safe from any thread; each call takes the viewers' lock itself and lets
// it go before it returns, so a caller must not hold it, and may take its own lock only
// after the call (the viewers' lock comes first).
#pragma once

#include <string>
#include <string_view>

namespace vimbrel::server {

class ProfileNames {
 public:
  virtual ~ProfileNames() = default;
  // The name of the profile with that id; "" when there is none (a guest's key, a
  // deleted profile).
  virtual std::string profileName(std::string_view id) const = 0;
};

}  // namespace vimbrel::server
