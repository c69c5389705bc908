// The devices' last profiles as the device store keeps them.
//
// Thread-safety: as the device store (devices/store.h): any thread.
#pragma once

#include "devices/store.h"
#include "server/seams/device_profiles.h"

namespace vimbrel::server {

class StoredDeviceProfiles final : public DeviceProfiles {
 public:
  explicit StoredDeviceProfiles(devices::Store& store) : store_(store) {}
  std::optional<std::string> lastProfile(std::string_view token) override { return store_.lastProfile(token); }
  void noteProfile(std::string_view token, const std::string& profileId) override {
    store_.noteProfile(token, profileId);
  }

 private:
  devices::Store& store_;
};

}  // namespace vimbrel::server
