/*
 * Typed reads of the marks that tell where a request came from.
 */
#include "server/marks.h"

namespace vimbrel::server {

const http::MarkKey outsideKey{"outside"};
const http::MarkKey guestKey{"guest"};

bool cameFromOutside(const http::Request& r) {
  const bool* v = r.markAs<bool>(outsideKey);
  // A mark holding false counts the same as no mark.
  return v != nullptr && *v;
}

const devices::PairedDevice* guestOf(const http::Request& r) { return r.markAs<devices::PairedDevice>(guestKey); }

}  // namespace vimbrel::server
