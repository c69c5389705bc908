// The process log: one line per message, the local date and time to the second, a blank
// and the message ("2026/12/15 07:15:34 timing web ..."); no levels. Lines go to standard
// error, to every sink added, and, once start-up has opened it, to the log file of the
// data folder.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "base/format.h"

namespace vimbrel::log {

// Writes one line, ended by a line feed (a message's own final line feed is that one).
// Control characters (C0 with line feed and tab, DEL, C1) and bytes that are not valid
// UTF-8 are written as \xNN, so that no logged text can steer a terminal or start a
// line of its own; every other byte is written as it is.
void line(std::string_view message);

template <class... Args>
void logf(std::string_view format, const Args&... args) {
  line(strf(format, args...));
}

// A sink receives each whole line, date and final line feed included. Sinks are called
// in the order they were added, one line at a time.
using Sink = std::function<void(std::string_view line)>;
int addSink(Sink sink);
void removeSink(int id);

// Whether lines also go to standard error (on by default).
void setStandardError(bool on);

// The line prefix for the given moment: "2006/01/02 15:04:05 " in local time.
std::string stamp(std::time_t when);

// ---- The log file of the data folder ----

// Rotates the log at start: deletes vimbrel.previous.log, renames vimbrel.log to it and
// opens a new vimbrel.log (mode 0600; appended to instead when the rename failed for a
// reason other than a missing file). From then on every line goes to the file, then to
// standard error (which gets the line even when the file refuses it, a full disk say),
// and the early lines are logged again (replayEarlyLog). False when the
// file could not be opened: logging stays on standard error, and nothing is replayed.
bool openLogFile(const std::string& dataDir);

// One early line, for code that runs before the log file is open (or in a process that
// has none): the message is kept for replayEarlyLog, logged, and appended at once to
// vimbrel.log of `dataDir` (opened and closed for this line; a failure is silent).
void logLine(const std::string& dataDir, std::string_view message);

template <class... Args>
void logLinef(const std::string& dataDir, std::string_view format, const Args&... args) {
  logLine(dataDir, strf(format, args...));
}

// Logs every kept early line again, in order.
void replayEarlyLog();

}  // namespace vimbrel::log
