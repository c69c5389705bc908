// The tools download until it is built: no download runs or failed, ever.
#pragma once

#include "server/seams/tools_download.h"

namespace vimbrel::server {

class NullToolsDownload final : public ToolsDownload {
 public:
  std::optional<ToolsStatus> status() const override { return std::nullopt; }
};

// One for the whole process (it has no state).
inline const ToolsDownload& nullToolsDownload() {
  static const NullToolsDownload none;
  return none;
}

}  // namespace vimbrel::server
