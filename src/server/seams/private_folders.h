// The private folders: folders whose films a phone opens with a code, kept apart from the
// main library. What the settings read of them and what a change of the "privateDirs"
// setting asks of them.
//
// Thread-safety: safe from any thread, no lock held by the caller needed. The settings
// call them without the settings' lock (writeStatus from the answer; the others from a
// change, after it is stored).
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
};

}  // namespace vimbrel::server
