/*
 * Pins how address text becomes an IP value and how that value is classed, using tables of
 * literals with their expected answers. Text goes through parseIP, which yields an optional.
 * homeAddress takes that optional as it is, while privateIPv4, sharedIPv4 and isLoopback take the
 * address inside it. hostOnly works on text alone and does not need a valid address.
 */
#include "http/ip.h"

#include <gtest/gtest.h>

namespace vimbrel::http {
namespace {

TEST(IP, ParsesOnlyStrictLiterals) {
  for (const char* bad : {"", "127.1", "0177.0.0.1", "1.2.3.4.5", "::1%eth0", "localhost", "1.2.3.4 ", "[::1]"}) {
    EXPECT_FALSE(parseIP(bad)) << bad;
  }
  // The mapped IPv6 spelling gives the same value as plain IPv4, in line with the mapped rows
  // further down, which expect the inner address's answer.
  EXPECT_EQ(parseIP("::ffff:192.168.1.2"), parseIP("192.168.1.2"));
  EXPECT_TRUE(parseIP("fe80::1"));
}

TEST(IP, HomeAddresses) {
  struct Case {
    const char* ip;
    bool home;
  } cases[] = {
      {"127.0.0.1", true},    {"127.9.9.9", true},      {"10.1.2.3", true},      {"172.16.0.1", true},
      {"172.31.255.255", true}, {"172.32.0.1", false},  {"192.168.0.5", true},   {"192.169.0.5", false},
      {"169.254.3.4", true},  {"100.64.0.1", true},     {"100.127.255.255", true}, {"100.128.0.1", false},
      {"8.8.8.8", false},     {"::1", true},            {"fd00::5", true},       {"fc00::1", true},
      {"fe80::1", true},      {"febf::1", true},        {"fec0::1", false},      {"2001:db8::1", false},
      {"::ffff:10.0.0.1", true}, {"::ffff:8.8.8.8", false}, {"::", false},
  };
  for (const auto& c : cases) EXPECT_EQ(homeAddress(parseIP(c.ip)), c.home) << c.ip;
  // Text that failed to parse counts as not home, so a parse result can be passed on unchecked.
  EXPECT_FALSE(homeAddress(std::nullopt));
}

TEST(IP, PrivateAndSharedIPv4AreApart) {
  struct Case {
    const char* ip;
    bool priv;
    bool shared;
  } cases[] = {
      {"10.0.0.0", true, false},        {"10.255.255.255", true, false}, {"172.15.255.255", false, false},
      {"172.16.0.0", true, false},      {"172.31.255.255", true, false}, {"172.32.0.0", false, false},
      {"192.168.0.1", true, false},     {"192.167.255.255", false, false}, {"100.63.255.255", false, false},
      {"100.64.0.0", false, true},      {"100.127.255.255", false, true}, {"100.128.0.0", false, false},
      {"127.0.0.1", false, false},      {"169.254.1.1", false, false},   {"203.0.113.5", false, false},
      {"::ffff:192.168.1.1", true, false}, {"::ffff:100.64.1.1", false, true}, {"fd00::1", false, false},
      // An IPv6 address whose first bytes spell a private IPv4 address is neither.
      {"a00::1", false, false},         {"6440::1", false, false},
  };
  for (const auto& c : cases) {
    const auto ip = parseIP(c.ip);
    // Stops the test before an empty optional would be dereferenced below.
    ASSERT_TRUE(ip) << c.ip;
    EXPECT_EQ(privateIPv4(*ip), c.priv) << c.ip;
    EXPECT_EQ(sharedIPv4(*ip), c.shared) << c.ip;
  }
}

TEST(IP, Loopback) {
  EXPECT_TRUE(isLoopback(*parseIP("127.0.0.2")));
  EXPECT_TRUE(isLoopback(*parseIP("::1")));
  EXPECT_TRUE(isLoopback(*parseIP("::ffff:127.0.0.1")));
  EXPECT_FALSE(isLoopback(*parseIP("::2")));
  EXPECT_FALSE(isLoopback(*parseIP("10.0.0.1")));
}

// A single colon cuts off a port, but "::1" stays whole. Brackets go even when the closing one is
// absent, and a zone such as %eth0 is kept although parseIP refuses it.
TEST(IP, HostOnly) {
  EXPECT_EQ(hostOnly("example:8686"), "example");
  EXPECT_EQ(hostOnly("[fe80::1%eth0]:80"), "fe80::1%eth0");
  EXPECT_EQ(hostOnly("::1"), "::1");
  EXPECT_EQ(hostOnly("host"), "host");
  EXPECT_EQ(hostOnly("[::1"), "::1");
}

}  // namespace
}  // namespace vimbrel::http
