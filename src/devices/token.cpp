/*
 * Finds the device token of a request: a non-empty cookie wins over the header, and the query
 * value is the last resort.
 */
#include "devices/store.h"

namespace vimbrel::devices {

std::string deviceToken(const http::Request& r) {
  if (std::string cookie = r.cookie("vimbrel_device"); !cookie.empty()) return cookie;
  if (std::string_view header = r.header("X-Vimbrel-Device"); !header.empty()) return std::string(header);
  return r.query("auth");
}

}  // namespace vimbrel::devices
