// Stands in for the private folders' store, which is not built yet: no code and no phone
// to show, no item it knows of, nothing to clean or forget.
#pragma once

#include "server/seams/null_private_phones.h"
#include "server/seams/private_folders.h"

namespace vimbrel::server {

class NullPrivateFolders final : public PrivateFolders {
 public:
  void writeStatus(json::Writer& w) const override { writeNoPhones(w); }
  std::vector<std::string> itemsUnder(const std::vector<std::string>&) override { return {}; }
  void purgeCache() override {}
  void forget(const std::vector<std::string>&) override {}
  void forgetAll() override {}
};

// One for the whole process (it has no state).
inline PrivateFolders& nullPrivateFolders() {
  static NullPrivateFolders folders;
  return folders;
}

}  // namespace vimbrel::server
