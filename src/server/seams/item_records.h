// An item's record as one viewer's answers carry it (the library API's item record, with
// the viewer's position and the item's subtitle list), for answers of other features.
//
// Thread-safety: safe from any thread; an implementation takes the locks of the stores it
// reads, so a caller holds none of its own.
#pragma once

#include <string>

#include "media/info.h"

namespace vimbrel::server {

class ItemRecords {
 public:
  virtual ~ItemRecords() = default;
  // The record of an own item for the profile key, encoded as JSON.
  virtual std::string itemRecordJSON(const media::Info& item, const std::string& profileKey) const = 0;
};

}  // namespace vimbrel::server
