// The age gate of the item and picture routes as the age limits answer it: the item by
// shownTo, the picture by artAllowed, both over the limit the request carries.
#pragma once

#include "server/seams/age_gate.h"

namespace vimbrel::server {

class LimitGate : public AgeGate {
 public:
  bool itemShown(const AgeLimit& limit, const media::Info& item) const override;
  bool artShown(const http::Request& r, std::string_view name) const override;
};

// One for the whole process (it keeps nothing).
const AgeGate& limitGate();

}  // namespace vimbrel::server
