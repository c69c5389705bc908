#include "server/lan/discovery.h"

#include "base/format.h"
#include "base/text.h"

namespace vimbrel::server {

std::optional<std::string> probeAnswer(std::string_view datagram, bool cut, const std::optional<http::IP>& sender,
                                       int port, std::string_view hostName) {
  // A cut datagram was longer than any probe: what is left of it may still read as one.
  if (cut) return std::nullopt;
  if (!sender || !http::privateIPv4(*sender)) return std::nullopt;
  if (text::trim(datagram, " \t\r\n") != "VIMBREL?") return std::nullopt;
  return strf("VIMBREL! %d %s", port, hostName);
}

}  // namespace vimbrel::server
