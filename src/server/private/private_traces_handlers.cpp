#include <string_view>

#include "server/answers.h"
#include "server/private/private_list.h"
#include "server/private/private_traces.h"

namespace vimbrel::server {

namespace {
constexpr std::string_view kLinkFirst = "link this phone first";
}  // namespace

void PrivateTraces::handlePrivate(http::Request& r, http::ResponseWriter& w) {
  if (!n_.phones.linkedPhone(r)) return http::writeError(w, 403, kLinkFirst);
  // At most one rescan in the phones' pause, run with no lock held.
  if (n_.phones.rescanDue()) scanPrivate();
  const PrivateList list = privateList(n_.priv.All(), n_.config.config().PrivateDirs, n_.positions);
  w.header().set("Cache-Control", "no-store");
  writeJSON(w, list);
}

void PrivateTraces::handlePrivateForget(http::Request&, http::ResponseWriter& w) {
  n_.phones.forgetPhones();
  purgePrivateCache();
  w.writeHeader(204);
}

}  // namespace vimbrel::server
