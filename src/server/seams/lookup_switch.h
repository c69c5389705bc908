// The lookup switch: whether a title may be looked up online ("noLookup" and the folders
// of "noLookupDirs" switch it off).
//
// Thread-safety: safe from any thread; it takes the lock that guards the configuration
// (the server mutex, until the settings own theirs), so a caller must not hold that lock
// nor any lock taken after it.
#pragma once

#include <string_view>

namespace vimbrel::server {

class LookupSwitch {
 public:
  virtual ~LookupSwitch() = default;
  // May the title key ("film:...", "show:...") be looked up online.
  virtual bool lookupAllowed(std::string_view key) = 0;
};

}  // namespace vimbrel::server
