/*
 * Walks the system's linked list of interface addresses and turns each IPv4 or IPv6 one into text.
 * The one shared object holds no state, so each call reads the list afresh.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "server/lan/interface_addresses.h"

namespace vimbrel::server {

namespace {

class SystemInterfaceAddresses final : public InterfaceAddresses {
 public:
  std::vector<std::string> list() const override {
    std::vector<std::string> out;
    ifaddrs* head = nullptr;
    // No list is no home address: the switch then says so.
    if (getifaddrs(&head) != 0) return out;
    for (const ifaddrs* a = head; a != nullptr; a = a->ifa_next) {
      // An interface can be listed without an address, and its family could not be read through a
      // null pointer.
      if (a->ifa_addr == nullptr) continue;
      // Sized for the longest IPv6 text with its closing zero, so IPv4 fits too.
      char text[INET6_ADDRSTRLEN] = {};
      const int family = a->ifa_addr->sa_family;
      const void* raw = nullptr;
      if (family == AF_INET) {
        raw = &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr;
      } else if (family == AF_INET6) {
        raw = &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr;
      } else {
        continue;
      }
      if (inet_ntop(family, raw, text, sizeof text) != nullptr) out.emplace_back(text);
    }
    freeifaddrs(head);
    return out;
  }
};

}  // namespace

const InterfaceAddresses& systemInterfaceAddresses() {
  static const SystemInterfaceAddresses addresses;
  return addresses;
}

}  // namespace vimbrel::server
