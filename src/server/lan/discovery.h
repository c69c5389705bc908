// The discovery responder: an app on the home network asks the whole network with the UDP
// datagram "VIMBREL?" on the main port and learns the port and the computer's name from
// the answer "VIMBREL! <port> <host name>".
//
// Thread-safety: a responder answers on a thread of its own; open and the destructor are
// called by one owner.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/ip.h"

namespace vimbrel::server {

// Datagrams are read into this many bytes; a longer one is not a probe.
inline constexpr std::size_t kProbeBytes = 64;

// The answer to one datagram, or nothing. Only a sender at a private IPv4 address is
// answered (not the loopback, not a provider's shared 100.64/10 address, not a public
// one), and only when the datagram, `cut` by the read buffer or not, is "VIMBREL?" with
// at most blanks (spaces, tabs, line ends) around it.
std::optional<std::string> probeAnswer(std::string_view datagram, bool cut, const std::optional<http::IP>& sender,
                                       int port, std::string_view hostName);

class DiscoveryResponder {
 public:
  // Listens for probes on every IPv4 interface at `port` and starts answering, with the
  // computer's host name as it is now.
  static Result<std::unique_ptr<DiscoveryResponder>> open(int port);
  // Closes the socket and waits for the answering thread to end.
  ~DiscoveryResponder();
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  struct Impl;

 private:
  explicit DiscoveryResponder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vimbrel::server
