/*
 * Filters address texts: homeIPv4s picks the addresses worth listening on, and sharedOnes finds
 * the shared ones among those being served.
 */
#include "server/lan/interface_addresses.h"

#include <algorithm>

#include "base/format.h"
#include "http/ip.h"

namespace vimbrel::server {

std::vector<std::string> homeIPv4s(const std::vector<std::string>& all) {
  std::vector<std::string> out;
  for (const std::string& text : all) {
    const auto ip = http::parseIP(text);
    if (!ip || !(http::privateIPv4(*ip) || http::sharedIPv4(*ip))) continue;
    const auto& b = ip->bytes;
    // Written anew from the bytes, so that two spellings of one address count as duplicates; the
    // first keeps its place.
    std::string dotted = strf("%d.%d.%d.%d", int(b[0]), int(b[1]), int(b[2]), int(b[3]));
    if (std::find(out.begin(), out.end(), dotted) == out.end()) out.push_back(std::move(dotted));
  }
  return out;
}

std::vector<std::string> sharedOnes(const std::vector<std::string>& served) {
  std::vector<std::string> out;
  for (const std::string& address : served) {
    std::string_view rest = address;
    // Drops the 7 characters of the scheme for parsing only; the result keeps the address as
    // given.
    if (rest.starts_with("http://")) rest.remove_prefix(7);
    const auto ip = http::parseIP(http::hostOnly(rest));
    if (ip && http::sharedIPv4(*ip)) out.push_back(address);
  }
  return out;
}

}  // namespace vimbrel::server
