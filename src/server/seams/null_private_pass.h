// The private folders' pass until their store is built: there is no code and no linked
// phone, so no request may use a private item.
#pragma once

#include "server/seams/private_pass.h"

namespace vimbrel::server {

class NullPrivatePass final : public PrivatePass {
 public:
  bool privateOK(const http::Request&, std::string_view) const override { return false; }
};

// One for the whole process (it has no state).
inline const PrivatePass& nullPrivatePass() {
  static const NullPrivatePass pass;
  return pass;
}

}  // namespace vimbrel::server
