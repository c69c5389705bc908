/*
 * Tests the answer to a UDP discovery probe at two levels. The first test calls probeAnswer
 * directly with a table of datagrams and senders; the others open a DiscoveryResponder on a real
 * socket and talk to it between a server side and a client side of a test network. Silence is
 * proved there without a timeout: a second, valid probe is sent after the one under test, and its
 * answer shows that the responder has moved past the first.
 */
#include "server/lan/discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "support/netns.h"

namespace vimbrel::server {
namespace {

// Used to open the responder and as the destination in Udp::send. The expected answers spell out
// 8686 as text, so they must change along with it.
constexpr int kPort = 8686;

std::string host() {
  std::array<char, 256> buf{};
  // The buffer starts zeroed and the last byte is kept out of the call, so the text is terminated
  // even if the name is cut at 255 characters.
  gethostname(buf.data(), buf.size() - 1);
  return buf.data();
}

TEST(DiscoveryProbe, WhatIsAnsweredAndWhatIsNot) {
  const auto home = http::parseIP("192.168.1.9");
  struct Case {
    const char* what;
    // A std::string with an explicit length keeps the nul case at 9 bytes; as a plain C string it
    // would end after 8 and become the valid probe.
    std::string datagram;
    // True when the datagram was longer than the buffer. The 64 bytes in that case would pass once
    // trimmed, but the lost rest could be anything, so it gets no answer.
    bool cut;
    const char* sender;
    bool answered;
  } cases[] = {
      {"the probe", "VIMBREL?", false, "192.168.1.9", true},
      {"with a line end", "VIMBREL?\n", false, "10.0.0.4", true},
      {"blanks around", " \t\r\nVIMBREL?\r\n\t ", false, "172.16.5.5", true},
      {"empty", "", false, "192.168.1.9", false},
      {"other text", "VIMBREL!", false, "192.168.1.9", false},
      {"lower case", "vimbrel?", false, "192.168.1.9", false},
      {"a further character", "VIMBREL?x", false, "192.168.1.9", false},
      {"a blank inside", "VIMBREL ?", false, "192.168.1.9", false},
      {"a nul after it", std::string("VIMBREL?\0", 9), false, "192.168.1.9", false},
      {"cut by the buffer", "VIMBREL?" + std::string(56, ' '), true, "192.168.1.9", false},
      {"from the loopback", "VIMBREL?", false, "127.0.0.1", false},
      {"from a shared address", "VIMBREL?", false, "100.64.0.5", false},
      {"from a public address", "VIMBREL?", false, "198.51.100.7", false},
      {"from link-local", "VIMBREL?", false, "169.254.1.1", false},
  };
  for (const auto& c : cases) {
    auto got = probeAnswer(c.datagram, c.cut, http::parseIP(c.sender), 8686, "den-pc");
    if (c.answered) {
      EXPECT_EQ(got, std::optional<std::string>("VIMBREL! 8686 den-pc")) << c.what;
    } else {
      EXPECT_FALSE(got) << c.what;
    }
  }
  // A sender whose address is not known is treated like one from outside and gets nothing.
  EXPECT_FALSE(probeAnswer("VIMBREL?", false, std::nullopt, 8686, "den-pc"));
  // Other values show that the port and the name in the answer come from the arguments.
  EXPECT_EQ(probeAnswer("VIMBREL?", false, home, 9000, "x"), std::optional<std::string>("VIMBREL! 9000 x"));
}

// A UDP socket of the side it is made on, bound to `from`.
class Udp {
 public:
  // The port stays 0, so the system picks a free one, while the fixed address decides which sender
  // the responder sees. A failure is kept for bound(), which the tests check before sending.
  explicit Udp(const std::string& from) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &a.sin_addr);
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  }
  ~Udp() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool bound() const { return bound_; }
  bool send(const std::string& to, const std::string& bytes) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    inet_pton(AF_INET, to.c_str(), &a.sin_addr);
    // An empty datagram is a valid send: 0 bytes sent equals a size of 0.
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(bytes.size());
  }
  // The next datagram, waiting at most `ms` (0: only what is there already).
  std::optional<std::string> receive(int ms) const {
    pollfd p{fd_, POLLIN, 0};
    // A timeout (0) and an error (-1) both count as nothing received. An empty datagram is
    // different: it comes back as an empty string, not nullopt.
    if (::poll(&p, 1, ms) != 1) return std::nullopt;
    std::array<char, 2048> buf{};
    // MSG_DONTWAIT keeps the call from blocking beyond ms if the datagram that poll reported is
    // gone by now.
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    return std::string(buf.data(), static_cast<std::size_t>(n));
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

constexpr int kHang = 30'000;  // an answer that is due: only a hang waits this long

TEST(DiscoveryOnTheNetwork, AnswersProbesFromTheHomeNetworkOnly) {
  VIMBREL_NETNS_OR_SKIP(ns, "10.77.0.1", "10.77.0.2");
  // The client needs these addresses before a Udp can bind to them and pose as a sender from
  // outside the home network.
  ASSERT_TRUE(ns->addClientAddress("100.64.0.5"));
  ASSERT_TRUE(ns->addClientAddress("198.51.100.7"));
  std::unique_ptr<DiscoveryResponder> responder;
  ns->inServer([&] {
    auto opened = DiscoveryResponder::open(kPort);
    ASSERT_TRUE(opened) << opened.error().message();
    responder = std::move(*opened);
  });
  // A failed ASSERT inside the lambda returns only from the lambda, so the test itself has to stop
  // here.
  ASSERT_TRUE(responder);
  const std::string answer = "VIMBREL! 8686 " + host();

  struct Case {
    const char* what;
    std::string from;
    // The sizes straddle the 64-byte buffer: 8 + 56 = 64 bytes fill it and are answered, 8 + 57 =
    // 65 are not, though both trim to the same probe. The responder must therefore tell a full
    // buffer from a cut datagram.
    std::string datagram;
    bool answered;
  } cases[] = {
      {"the probe, 8 bytes", "10.77.0.2", "VIMBREL?", true},
      {"with a line end, 9 bytes", "10.77.0.2", "VIMBREL?\n", true},
      {"a further letter, 9 bytes", "10.77.0.2", "VIMBREL?x", false},
      {"empty, 0 bytes", "10.77.0.2", "", false},
      {"padded to the buffer, 64 bytes", "10.77.0.2", "VIMBREL?" + std::string(56, ' '), true},
      {"padded past the buffer, 65 bytes", "10.77.0.2", "VIMBREL?" + std::string(57, ' '), false},
      {"a hundred blanks after it", "10.77.0.2", "VIMBREL?" + std::string(100, ' '), false},
      {"1500 bytes", "10.77.0.2", "VIMBREL?" + std::string(1492, ' '), false},
      {"from a shared address", "100.64.0.5", "VIMBREL?", false},
      {"from a public address", "198.51.100.7", "VIMBREL?", false},
  };
  for (const auto& c : cases) {
    std::optional<std::string> got;
    bool sentinelAnswered = false;
    ns->inClient([&] {
      Udp asker(c.from);
      // A socket of its own, and so a port of its own: the answer to the sentinel cannot be taken
      // for one to the asker.
      Udp sentinel("10.77.0.2");
      ASSERT_TRUE(asker.bound() && sentinel.bound()) << c.what;
      ASSERT_TRUE(asker.send("10.77.0.1", c.datagram)) << c.what;
      if (c.answered) {
        got = asker.receive(kHang);
        return;
      }
      // The responder takes datagrams one after the other: once a probe sent after this
      // one is answered, an answer to this one would be here already.
      ASSERT_TRUE(sentinel.send("10.77.0.1", "VIMBREL?")) << c.what;
      sentinelAnswered = sentinel.receive(kHang) == answer;
      // Must come after the sentinel's answer. Looked at earlier, the socket could be empty only
      // because the probe was still waiting its turn.
      got = asker.receive(0);
    });
    if (c.answered) {
      EXPECT_EQ(got, answer) << c.what;
    } else {
      // Without this, a responder that had died would pass for one that rightly kept silent.
      EXPECT_TRUE(sentinelAnswered) << c.what;
      EXPECT_FALSE(got) << c.what << ": " << got.value_or("");
    }
  }

  // The server computer itself asking over the loopback gets nothing either.
  std::optional<std::string> own;
  ns->inServer([&] {
    Udp self("127.0.0.1");
    ASSERT_TRUE(self.bound());
    ASSERT_TRUE(self.send("127.0.0.1", "VIMBREL?"));
    bool sentinel = false;
    // The sentinel has to come from the client side, since a loopback sender gets no answer to
    // wait for. The socket self stays on the server side and is read after this returns.
    ns->inClient([&] {
      Udp s("10.77.0.2");
      sentinel = s.send("10.77.0.1", "VIMBREL?") && s.receive(kHang) == answer;
    });
    EXPECT_TRUE(sentinel);
    own = self.receive(0);
  });
  EXPECT_FALSE(own);
}

TEST(DiscoveryOnTheNetwork, ClosingEndsTheResponderAndFreesThePort) {
  VIMBREL_NETNS_OR_SKIP(ns, "10.77.1.1", "10.77.1.2");
  ns->inServer([&] {
    auto first = DiscoveryResponder::open(kPort);
    ASSERT_TRUE(first);
    // One responder per port: a second one cannot take it.
    EXPECT_FALSE(DiscoveryResponder::open(kPort));
    // Destroys the responder while the result object lives on. The next open follows without a
    // wait, so the port must be free by the time the destructor returns.
    first->reset();
    auto again = DiscoveryResponder::open(kPort);
    EXPECT_TRUE(again) << (again ? "" : again.error().message());
  });
}

}  // namespace
}  // namespace vimbrel::server
