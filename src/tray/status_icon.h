// The tray icon as an object: tray::Run, Remove and Notify drive one process-wide
// instance; tests make their own, each against a bus of its own.
//
// Threading: every bus call happens on the thread inside run(). remove() and notify()
// from other threads only touch state under a lock and wake that thread through an
// eventfd; it then sends the notices and takes the item off the bus. remove() waits
// (up to two seconds) until the item is off the bus, so a caller that quits or restarts
// next leaves no icon behind.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "tray/tray.h"

namespace vimbrel::tray {

class StatusIcon {
 public:
  StatusIcon();
  ~StatusIcon();
  StatusIcon(const StatusIcon&) = delete;
  StatusIcon& operator=(const StatusIcon&) = delete;

  // Connects to the session bus (DBUS_SESSION_BUS_ADDRESS, else the user's bus in
  // XDG_RUNTIME_DIR), puts the item and its menu on it and registers the item with the
  // desktop's watcher, then serves the bus until the item is removed or the connection
  // ends. Returns at once, silently, when there is no session bus, after remove(), or
  // while another run() of this object is going on. When no watcher is there yet, the
  // item waits on the bus and registers as soon as one appears (a panel that starts
  // after us, as at login); whenever the watcher is started again, it registers again.
  // The menu's "Quit Vimbrel" removes the item first, then runs callbacks.quit on this
  // thread just before run() returns.
  void run(const std::string& tip, Callbacks callbacks);

  // Takes the item off the bus for good; any thread, any number of times, also before
  // run().
  void remove();

  // A desktop notification with the text (its first 255 characters) while the item is
  // shown; otherwise nothing.
  void notify(std::string_view text);

  // Whether a watcher has accepted the item and it has not been removed since.
  bool shown() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `text` made fit for the bus: bytes that are not well-formed UTF-8, and NUL, become
// U+FFFD; then at most `maxChars` code points are kept.
std::string busText(std::string_view text, std::size_t maxChars);

}  // namespace vimbrel::tray
