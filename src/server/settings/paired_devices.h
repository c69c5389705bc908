// What the settings page shows of the paired devices: the pairing code and the devices'
// list. The composition root implements it over the device store.
//
// Thread-safety: safe from any thread; called without the settings' lock.
#pragma once

#include <string>

#include "json/json.h"

namespace vimbrel::server {

class PairedDevices {
 public:
  virtual ~PairedDevices() = default;
  // The code a new device pairs with.
  virtual std::string pairCode() = 0;
  // The "devices" block of the settings answer: one JSON list.
  virtual void writeDevicesList(json::Writer& w) = 0;
};

}  // namespace vimbrel::server
