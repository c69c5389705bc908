// Starting with the desktop session: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/Vimbrel.desktop (else ~/.config/autostart), whose presence is
// the settings' autostart switch. The Linux layer is autostart_linux.cpp; the desktop-entry
// helpers below are shared with self-install, which writes the applications-menu launcher.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vimbrel::server {

// The autostart entry's path, or an error when neither $XDG_CONFIG_HOME nor $HOME says
// where the user's configuration lives.
Result<std::string> autostartPath();

// On: writes the entry, atomically, starting `programPath` with "-no-browser". Off:
// removes it (already absent is no error).
Result<void> setAutostart(bool on, const std::string& programPath);

// Whether the entry exists.
bool autostartPresent();

// Removes the former name's entries, "Dovrik.desktop" in the autostart folder and in the
// applications folder; errors are ignored (a leftover that cannot be removed stays).
void removeLegacyEntries();

// ---- Desktop entry files ----

// One argument of an Exec key as it is written in the file: in double quotes, with `"`,
// `` ` ``, `$` and `\` escaped by a backslash, then every backslash doubled (the file's
// string escaping comes on top of the quoting) and `%` written as `%%` (no field code).
// Fails for control characters and invalid UTF-8, which an entry cannot carry.
Result<std::string> desktopExecArgument(std::string_view arg);

// A string value as it is written in the file (backslashes doubled); the same failures.
Result<std::string> desktopString(std::string_view value);

// Writes a whole entry file atomically (a temporary file beside it, then a rename) with
// mode 0644; missing folders on the way are made with mode 0700.
Result<void> writeDesktopFile(const std::string& path, std::string_view content);

}  // namespace vimbrel::server
