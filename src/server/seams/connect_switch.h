// Switching the connect client on and off: remote access does it when it starts and
// stops, start-up when the "remote" setting is off, tests when their remote stand-in is
// switched.
//
// Thread-safety: safe from any thread; implementations take only their own locks and
// never wait for the connect service inside these calls.
#pragma once

namespace vimbrel::server {

class ConnectSwitch {
 public:
  virtual ~ConnectSwitch() = default;
  // Starts keeping the record at the connect service (in the background).
  virtual void enable() = 0;
  // Stops, and forgets a registered record in the background.
  virtual void disable() = 0;
  virtual bool isOn() const = 0;
};

}  // namespace vimbrel::server
