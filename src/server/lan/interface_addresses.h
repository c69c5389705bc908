// The computer's own interface addresses, and the home-network IPv4 addresses among them
// that the home-network listeners serve on.
#pragma once

#include <string>
#include <vector>

namespace vimbrel::server {

class InterfaceAddresses {
 public:
  virtual ~InterfaceAddresses() = default;
  // Every address of every interface as an IP literal, in the order the system lists
  // them (IPv6 ones included).
  virtual std::vector<std::string> list() const = 0;
};

// The system's list, read in the calling thread's network namespace.
const InterfaceAddresses& systemInterfaceAddresses();

// The private (10/8, 172.16/12, 192.168/16) and shared (100.64/10) IPv4 addresses of
// `all`, each once, in order; IPv4 written in IPv6 form counts as IPv4 and is given in
// dotted form. Loopback, link-local, public and IPv6 addresses are left out.
std::vector<std::string> homeIPv4s(const std::vector<std::string>& all);

// The listener addresses ("http://ip:port") of `served` whose IP is a shared 100.64/10
// one. Such an address is an overlay network's, or the provider's own network in front
// of the house (carrier-grade NAT), where the provider's other customers are callers
// "at home" too; the settings page shows them apart for that reason.
std::vector<std::string> sharedOnes(const std::vector<std::string>& served);

}  // namespace vimbrel::server
