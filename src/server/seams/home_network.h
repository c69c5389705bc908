// The home-network listeners: the addresses they serve on and the "lan" setting's switch.
//
// Thread-safety: safe from any thread, no lock held by the caller needed. setLAN is
// called by the settings change before it takes the settings' lock.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace vimbrel::server {

class HomeNetwork {
 public:
  virtual ~HomeNetwork() = default;
  // The home-network listener addresses ("http://ip:port"), empty while that access is off.
  virtual std::vector<std::string> lanAddresses() const = 0;
  // Switches the home-network listeners on or off (the "lan" setting); "no home-network
  // address found on this computer" and the like when it cannot.
  virtual Result<void> setLAN(bool on) = 0;
};

}  // namespace vimbrel::server
