// Stands in for the home-network listeners where a test wants none: no address is
// served, and switching the "lan" setting only stores it.
#pragma once

#include "server/seams/home_network.h"

namespace vimbrel::server {

class NullHomeNetwork final : public HomeNetwork {
 public:
  std::vector<std::string> lanAddresses() const override { return {}; }
  Result<void> setLAN(bool) override { return {}; }
};

// One for the whole process (it has no state).
inline HomeNetwork& nullHomeNetwork() {
  static NullHomeNetwork network;
  return network;
}

}  // namespace vimbrel::server
