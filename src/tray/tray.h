// The icon next to the clock: a left click opens the program's page, a right click shows
// "Open Vimbrel", "Check for updates" and "Quit Vimbrel". On Linux the icon is a
// StatusNotifierItem on the desktop's session bus, with its menu over the desktop menu
// protocol and balloon notices as desktop notifications. Without a session bus, Run
// returns and the program goes on without an icon, silently. Without a tray host yet
// (a panel that starts after us, as at login), the item waits on the bus and shows as
// soon as a host starts, and again whenever the host restarts.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vimbrel::tray {

struct Callbacks {
  std::function<void()> open;   // run in a task of its own
  std::function<void()> check;  // run in a task of its own
  std::function<void()> quit;   // run on the tray's thread after the icon is removed
};

// Shows the icon with the tip text and serves it on the calling thread; returns when the
// icon cannot be shown or its loop ends.
void Run(const std::string& tip, Callbacks callbacks);

// Takes the icon away; safe from any thread, any number of times, also before Run. The
// icon never comes back once removed.
void Remove();

// A balloon notice titled "Vimbrel" with the text (its first 255 characters); nothing
// while no icon is shown.
void Notify(std::string_view text);

}  // namespace vimbrel::tray
