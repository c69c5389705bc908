// The running version.
#pragma once

namespace vimbrel::server {

// The running version: a release's date version (year.month.day.hourminute) or the
// build's date stamp, set at build time.
extern const char* const Version;

}  // namespace vimbrel::server
