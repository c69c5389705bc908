// The private folders: folders whose films a phone opens with a code, kept apart from the
// main library. What the settings read of them, what a change of the "privateDirs"
// setting asks of them, and the refresh's forgetting of the private items.
//
// Thread-safety: safe from any thread, no lock held by the caller needed. The settings
// call them without the settings' lock (writeStatus from the answer; the others from a
// change, after it is stored); the refresh calls forgetAll from its run, with no lock
// held.
#pragma once

#include <string>
#include <vector>

#include "json/json.h"

namespace vimbrel::server {

class PrivateFolders {
 public:
  virtual ~PrivateFolders() = default;
  // The "private" block of the settings answer: one JSON value.
  virtual void writeStatus(json::Writer& w) const = 0;
  // The main library's items under the new private folders, collected before the
  // libraries are told of them.
  virtual std::vector<std::string> itemsUnder(const std::vector<std::string>& privateDirs) = 0;
  // Cleans the private caches after the private folders changed.
  virtual void purgeCache() = 0;
  // Removes every trace of the items (those of itemsUnder) from the shared stores.
  virtual void forget(const std::vector<std::string>& items) = 0;
  // Removes every trace of private items from shared caches, profiles, the watch log and
  // the metadata (each refresh, after the scans).
  virtual void forgetAll() = 0;
};

}  // namespace vimbrel::server
