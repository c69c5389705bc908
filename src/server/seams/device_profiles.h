// The profile each paired device chose last, as the device store keeps it with the device
// (devices.json): the age limits fall back on it for a request that names no profile, and
// it outlives a restart.
//
// Thread-safety: safe from any thread; each call takes the device store's lock itself
// (a leaf), so a caller may hold none of the device store's locks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vimbrel::server {

class DeviceProfiles {
 public:
  virtual ~DeviceProfiles() = default;
  // The profile id the device of this token chose last; nothing for a token that is no
  // paired device, or a device that never chose.
  virtual std::optional<std::string> lastProfile(std::string_view token) = 0;
  // Keeps the profile id as the device's last (a token that is no paired device: nothing).
  virtual void noteProfile(std::string_view token, const std::string& profileId) = 0;
};

}  // namespace vimbrel::server
