// The process log: one line per message, the local date and time to the second, a blank
// and the message ("2026/12/15 07:15:34 timing web ..."); no levels. Lines go to standard
// error and to every sink added (start-up adds the log file in the data folder).
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "base/format.h"

namespace vimbrel::log {

// Writes one line; a line feed inside the message is kept, one is added at the end.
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

}  // namespace vimbrel::log
