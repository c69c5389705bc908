// The program's own service keys as the build put them in (keys/keys.h).
#pragma once

#include "server/seams/built_in_keys.h"

namespace vimbrel::server {

class ProgramKeys final : public BuiltInKeys {
 public:
  std::string filmDatabase() const override;
  std::string videoSite() const override;
  std::string subDL() const override;
  std::string openSubtitles() const override;
};

// One for the whole process (it has no state).
const BuiltInKeys& programKeys();

}  // namespace vimbrel::server
