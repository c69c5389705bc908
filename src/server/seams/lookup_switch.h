// The lookup switch: whether a title may be looked up online. The owner switches lookups
// off for the whole library ("noLookup") or for chosen media folders ("noLookupDirs");
// the metadata store, the library answer, the recap videos, the online subtitle search
// and the manual match ask it (the metadata component as its meta::LookupGate), and the
// refresh and the settings change reset it.
//
// Thread-safety: safe from any thread. An implementation reads the settings itself, so a
// caller must not hold the settings' lock.
#pragma once

#include <cstdint>

#include "meta/lookup_rules.h"

namespace vimbrel::server {

// lookupAllowed (meta::LookupGate): may the title key be looked up online.
class LookupSwitch : public meta::LookupGate {
 public:
  // Moves at every lookupReset (the library answer's cache).
  virtual std::uint64_t lookupGeneration() const = 0;
  // Forgets what it knows of the library: after a library scan and after a settings change.
  virtual void lookupReset() = 0;
};

}  // namespace vimbrel::server
