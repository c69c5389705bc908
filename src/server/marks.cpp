#include "server/marks.h"

namespace vimbrel::server {

const http::MarkKey outsideKey{"outside"};
const http::MarkKey guestKey{"guest"};

bool cameFromOutside(const http::Request& r) {
  const bool* v = r.markAs<bool>(outsideKey);
  return v != nullptr && *v;
}

}  // namespace vimbrel::server
