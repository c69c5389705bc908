// Remote access: the entry apps read to reach the server from outside, its state as the
// settings page shows it, and the switch that a settings change turns.
//
// Thread-safety: safe from any thread, no lock held by the caller needed. setRemote is
// called by the settings change after it has left the settings' lock; writeStatus by the
// settings answer without any lock.
#pragma once

#include <optional>
#include <string>

#include "json/json.h"

namespace vimbrel::server {

// The remote-access entry that apps read: where to reach the server from outside, and
// the certificate pin ("" when the certificate needs none).
struct AppEntry {
  std::string url;
  std::string pin;
};
template <class F>
void fields(F& f, AppEntry& e) {
  f("url", e.url);
  f("pin", e.pin);
}

// Where the connect client's record leads: the https address to publish and "" as the
// reason, or "" and the sentence telling the owner why there is none.
struct ConnectAddress {
  std::string address;
  std::string reason;
};

class RemoteAccess {
 public:
  virtual ~RemoteAccess() = default;
  // The remote-access entry for apps, absent while remote access has no address.
  virtual std::optional<AppEntry> remoteForApps() const = 0;
  // The "remoteStatus" block of the settings answer: one JSON value.
  virtual void writeStatus(json::Writer& w) const = 0;
  // Switches remote access on or off after a settings change.
  virtual void setRemote(bool on) = 0;
  // The address the connect code leads to. Takes the remote-access lock alone: callers may
  // hold the connect client's `work_` but never its `mu_` or another feature's lock.
  virtual ConnectAddress connectAddress() const = 0;
};

}  // namespace vimbrel::server
