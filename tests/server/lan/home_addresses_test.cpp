/*
 * Checks the helpers that pick out home-network addresses, tell the shared ones apart and join a
 * list for the log. The inputs are literal strings, so no socket or network namespace is involved.
 */
#include <gtest/gtest.h>

#include "server/lan/home_listeners.h"
#include "server/lan/interface_addresses.h"

namespace vimbrel::server {
namespace {

TEST(HomeAddresses, OnlyPrivateAndSharedIPv4InTheSystemsOrder) {
  const std::vector<std::string> listed = {
      "127.0.0.1",   "::1",          "192.168.1.5", "fe80::1",     "203.0.113.4",  "100.64.0.7",
      "169.254.9.9", "fd00::5",      "::ffff:10.1.2.3", "172.16.0.1", "172.32.0.1", "100.128.0.1",
      "192.168.1.5", "not an address"};
  EXPECT_EQ(homeIPv4s(listed), (std::vector<std::string>{"192.168.1.5", "100.64.0.7", "10.1.2.3", "172.16.0.1"}));
}

TEST(HomeAddresses, AComputerWithOnlyPublicAndIPv6AddressesHasNone) {
  EXPECT_TRUE(homeIPv4s({"127.0.0.1", "::1", "203.0.113.4", "2001:db8::4", "fe80::1", "fd12::1"}).empty());
}

TEST(HomeAddresses, SharedListenersAreShownApart) {
  EXPECT_EQ(sharedOnes({"http://192.168.1.5:8686", "http://100.64.0.7:8686", "http://100.127.255.1:8686",
                        "http://10.0.0.2:8686", "http://100.128.0.1:8686"}),
            (std::vector<std::string>{"http://100.64.0.7:8686", "http://100.127.255.1:8686"}));
  EXPECT_TRUE(sharedOnes({}).empty());
}

TEST(HomeAddresses, TheLogListsAddressesWithCommas) {
  EXPECT_EQ(addressList({"http://10.0.0.2:8686", "http://192.168.1.5:8686"}),
            "http://10.0.0.2:8686, http://192.168.1.5:8686");
  EXPECT_EQ(addressList({"http://10.0.0.2:8686"}), "http://10.0.0.2:8686");
}

}  // namespace
}  // namespace vimbrel::server
