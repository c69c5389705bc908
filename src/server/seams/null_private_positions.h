// The private folders' positions until their store is built: none is saved, a position
// reported is not kept, and nothing moves with a renamed file.
#pragma once

#include "server/seams/private_positions.h"

namespace vimbrel::server {

class NullPrivatePositions final : public PrivatePositions {
 public:
  double position(std::string_view) const override { return 0; }
  void store(std::string_view, double) override {}
  void carry(const media::Moves&) override {}
};

}  // namespace vimbrel::server
