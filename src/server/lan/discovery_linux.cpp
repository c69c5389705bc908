/*
 * Answers discovery probes on a UDP socket from one background thread. open prepares the socket
 * and an eventfd, then starts the loop, which waits on both; probeAnswer decides whether a
 * datagram gets a reply. The destructor writes to the eventfd, joins the thread, and only then
 * lets Impl close the descriptors the loop was using.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include "base/format.h"
#include "base/os.h"
#include "server/lan/discovery.h"

namespace vimbrel::server {

namespace {

std::string ownHostName() {
  std::array<char, 256> buf{};
  // The last byte is kept out of the call, so a name that was cut short still ends in a zero. A
  // failure gives an empty name.
  if (gethostname(buf.data(), buf.size() - 1) != 0) return {};
  return std::string(buf.data());
}

std::optional<http::IP> senderIP(const sockaddr_in& from) {
  http::IP ip;
  const auto* b = reinterpret_cast<const std::uint8_t*>(&from.sin_addr);
  for (int i = 0; i < 4; ++i) ip.bytes[i] = b[i];
  return ip;
}

}  // namespace

struct DiscoveryResponder::Impl {
  int fd = -1;
  int wake = -1;  // an eventfd: written once to end the loop
  int port = 0;
  std::string host;
  std::thread loop;

  // Also cleans up when open gives up halfway: descriptors not yet made are still -1 and are
  // skipped. A started loop must be joined before this runs.
  ~Impl() {
    if (wake >= 0) ::close(wake);
    if (fd >= 0) ::close(fd);
  }

  void answer() {
    std::array<char, kProbeBytes> buf{};
    while (true) {
      std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{wake, POLLIN, 0}};
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before the socket, so waiting probes cannot delay the end.
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      sockaddr_in from{};
      iovec iov{buf.data(), buf.size()};
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      // poll may report a datagram that is then discarded; a blocking read would hang here and
      // miss the wake-up.
      const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED) continue;
        return;
      }
      // recvmsg keeps quiet about the rest of a longer datagram but for MSG_TRUNC.
      const bool cut = (msg.msg_flags & MSG_TRUNC) != 0;
      auto reply = probeAnswer(std::string_view(buf.data(), static_cast<std::size_t>(n)), cut, senderIP(from), port, host);
      if (!reply) continue;
      // A lost answer is the app asking again.
      (void)::sendto(fd, reply->data(), reply->size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&from),
                     sizeof from);
    }
  }
};

Result<std::unique_ptr<DiscoveryResponder>> DiscoveryResponder::open(int port) {
  auto impl = std::make_unique<Impl>();
  impl->port = port;
  impl->host = ownHostName();
  impl->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (impl->fd < 0) return fail(errorf("listen udp :%d: %s", port, os::errnoText(errno)));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(static_cast<std::uint16_t>(port));
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(impl->fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    return fail(errorf("listen udp :%d: %s", port, os::errnoText(errno)));
  }
  impl->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake < 0) return fail(errorf("listen udp :%d: %s", port, os::errnoText(errno)));
  // The Impl stays at its heap address when the unique_ptr is moved below, so the thread's plain
  // pointer remains good.
  Impl* running = impl.get();
  impl->loop = std::thread([running] { running->answer(); });
  return std::unique_ptr<DiscoveryResponder>(new DiscoveryResponder(std::move(impl)));
}

DiscoveryResponder::DiscoveryResponder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DiscoveryResponder::~DiscoveryResponder() {
  const std::uint64_t one = 1;
  // Eight bytes to a live eventfd cannot fail; the loop ends on the first.
  (void)!::write(impl_->wake, &one, sizeof one);
  if (impl_->loop.joinable()) impl_->loop.join();
}

}  // namespace vimbrel::server
