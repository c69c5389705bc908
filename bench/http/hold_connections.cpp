// Parks many keep-alive connections on a server, as a house full of idle apps and
// televisions would, to see what they cost it.
//
//   hold_connections ADDR N SECONDS [PATH [wait|nowait|body]]
//
// Opens N TCP connections to ADDR (IPv4 "ip:port"), sends one "GET PATH" on each
// (default /api/addresses) and reads its answer ("wait"), or only sends it ("nowait",
// the default for paths under /bench/slow, whose handlers answer late), or sends a POST
// whose JSON body of 1024 declared bytes stops after its first few ("body": a slow
// upload, as a caller would trickle it). To a loopback ADDR the connections come from
// 127.1.0.1, 127.1.0.2, ..., kPerSource from each, as many callers of a house would, so
// that the server's bound per address is not what is measured. Once every
// connection is in that state it prints "open K" (K the connections that made it) and
// holds them all for SECONDS, then closes them and prints "held K, dropped D".
// One thread and epoll serve every connection. At most kWindow connections are being set
// up at a time, as clients that arrive over a moment would, so that the listen queue
// does not overflow into SYN retries; the whole set-up must finish within kOpenLimit.
// The exit status is 0 when all N were opened and none was dropped while held.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kWindow = 256;
constexpr auto kOpenLimit = std::chrono::seconds(60);
constexpr long kMaxConnections = 100000;
constexpr long kMaxSeconds = 3600;
constexpr std::size_t kPerSource = 200;  // below the server's bound of connections per address

enum class State { waiting, connecting, sending, reading, open, failed, dropped };

struct Conn {
  int fd = -1;
  State state = State::waiting;
  std::size_t sent = 0;
  std::string in;
};

struct Tally {
  std::size_t connectFailed = 0;
  std::size_t closedEarly = 0;
  std::size_t badStatus = 0;
  std::size_t notInTime = 0;
  std::size_t total() const { return connectFailed + closedEarly + badStatus + notInTime; }
};

bool parseAddress(std::string_view text, sockaddr_in& out) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string host(text.substr(0, colon));
  std::string_view port = text.substr(colon + 1);
  unsigned value = 0;
  auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || p != port.data() + port.size() || value == 0 || value > 65535) return false;
  out = {};
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<std::uint16_t>(value));
  return inet_pton(AF_INET, host.c_str(), &out.sin_addr) == 1;
}

bool parseCount(const char* text, long max, long& out) {
  std::string_view s(text);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && out >= 0 && out <= max;
}

void raiseDescriptorLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Whether `in` holds one whole answer; sets `status`. Our answers are small: a length,
// or chunks ending in the last chunk.
bool answerComplete(const std::string& in, int& status) {
  auto end = in.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  std::string head = lower(std::string_view(in).substr(0, end + 2));
  status = 0;
  if (head.size() > 12) std::from_chars(head.data() + 9, head.data() + 12, status);
  std::size_t bodyStart = end + 4;
  if (auto cl = head.find("\r\ncontent-length:"); cl != std::string::npos) {
    std::size_t at = cl + 17;
    while (at < head.size() && head[at] == ' ') ++at;
    std::size_t length = 0;
    std::from_chars(head.data() + at, head.data() + head.size(), length);
    return in.size() >= bodyStart + length;
  }
  if (head.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
    return in.size() >= bodyStart + 5 && in.ends_with("0\r\n\r\n");
  }
  return status == 204 || status == 304;
}

class Holder {
 public:
  Holder(sockaddr_in addr, std::string request, bool wait) : addr_(addr), request_(std::move(request)), wait_(wait) {}

  bool run(std::size_t n, long seconds) {
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    if (ep_ < 0) {
      std::perror("hold_connections: epoll_create1");
      return false;
    }
    conns_.resize(n);
    auto openBy = Clock::now() + kOpenLimit;
    std::size_t launched = 0;
    while ((launched < n || settling_ > 0) && Clock::now() < openBy) {
      while (launched < n && settling_ < kWindow) start(launched++);
      pollOnce(100);
    }
    for (auto& c : conns_) {
      if (c.state == State::waiting || c.state == State::connecting || c.state == State::sending ||
          c.state == State::reading) {
        ++tally_.notInTime;
        fail(c);
      }
    }
    std::size_t open = count(State::open);
    std::printf("open %zu\n", open);
    std::fflush(stdout);
    if (tally_.total() > 0) {
      std::fprintf(stderr,
                   "hold_connections: %zu of %zu failed (connect %zu, closed before the answer %zu, "
                   "answer not 2xx %zu, not open within %llds %zu)\n",
                   tally_.total(), n, tally_.connectFailed, tally_.closedEarly, tally_.badStatus,
                   static_cast<long long>(kOpenLimit.count()), tally_.notInTime);
    }

    auto holdUntil = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < holdUntil) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(holdUntil - Clock::now()).count();
      pollOnce(static_cast<int>(std::clamp<long long>(left, 1, 200)));
    }
    std::size_t dropped = count(State::dropped);
    for (auto& c : conns_) {
      if (c.fd >= 0) ::close(c.fd);
      c.fd = -1;
    }
    ::close(ep_);
    std::printf("held %zu, dropped %zu\n", open - dropped, dropped);
    std::fflush(stdout);
    return open == n && dropped == 0;
  }

 private:
  std::size_t count(State s) const {
    return static_cast<std::size_t>(std::count_if(conns_.begin(), conns_.end(), [s](const Conn& c) { return c.state == s; }));
  }

  void watch(std::size_t i, std::uint32_t events, bool added) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = i;
    epoll_ctl(ep_, added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, conns_[i].fd, &ev);
  }

  void start(std::size_t i) {
    Conn& c = conns_[i];
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) {
      ++tally_.connectFailed;
      c.state = State::failed;
      return;
    }
    int one = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if ((ntohl(addr_.sin_addr.s_addr) >> 24) == 127) {
      const auto k = static_cast<std::uint32_t>(i / kPerSource);
      sockaddr_in from{};
      from.sin_family = AF_INET;
      from.sin_addr.s_addr = htonl((127u << 24) | (1u << 16) | ((k / 250) << 8) | (k % 250 + 1));
      if (::bind(c.fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
        ++tally_.connectFailed;
        ::close(c.fd);
        c.fd = -1;
        c.state = State::failed;
        return;
      }
    }
    c.state = State::connecting;
    ++settling_;
    int rc = ::connect(c.fd, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_);
    if (rc != 0 && errno != EINPROGRESS) {
      ++tally_.connectFailed;
      fail(c);
      return;
    }
    watch(i, EPOLLOUT, false);
  }

  // A connection that ends before it is open; it no longer counts against the window.
  void fail(Conn& c) {
    if (c.state == State::connecting || c.state == State::sending || c.state == State::reading) --settling_;
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
    c.state = State::failed;
  }

  void opened(std::size_t i) {
    conns_[i].state = State::open;
    conns_[i].in.clear();
    --settling_;
    watch(i, EPOLLIN | EPOLLRDHUP, true);
  }

  void pollOnce(int timeoutMs) {
    epoll_event events[256];
    int n = epoll_wait(ep_, events, 256, timeoutMs);
    for (int k = 0; k < n; ++k) step(static_cast<std::size_t>(events[k].data.u64), events[k].events);
  }

  void step(std::size_t i, std::uint32_t events) {
    Conn& c = conns_[i];
    switch (c.state) {
      case State::connecting: {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0 || (events & (EPOLLERR | EPOLLHUP))) {
          ++tally_.connectFailed;
          fail(c);
          return;
        }
        c.state = State::sending;
        [[fallthrough]];
      }
      case State::sending: {
        while (c.sent < request_.size()) {
          ssize_t w = ::send(c.fd, request_.data() + c.sent, request_.size() - c.sent, MSG_NOSIGNAL);
          if (w < 0 && (errno == EAGAIN || errno == EINTR)) return;
          if (w <= 0) {
            ++tally_.closedEarly;
            fail(c);
            return;
          }
          c.sent += static_cast<std::size_t>(w);
        }
        if (!wait_) {
          opened(i);
          return;
        }
        c.state = State::reading;
        watch(i, EPOLLIN | EPOLLRDHUP, true);
        return;
      }
      case State::reading: {
        if (!drain(c)) {
          ++tally_.closedEarly;
          fail(c);
          return;
        }
        int status = 0;
        if (!answerComplete(c.in, status)) return;
        if (status < 200 || status >= 400) ++tally_.badStatus;
        opened(i);
        return;
      }
      case State::open: {
        // Late answers (a slow handler finishing) are read and dropped; an end of the
        // stream means the server let go of a connection it should have kept.
        if (!drain(c)) {
          epoll_ctl(ep_, EPOLL_CTL_DEL, c.fd, nullptr);
          ::close(c.fd);
          c.fd = -1;
          c.state = State::dropped;
        }
        c.in.clear();
        return;
      }
      case State::waiting:
      case State::failed:
      case State::dropped:
        return;
    }
  }

  // Reads what is there; false once the peer closed or the connection failed.
  bool drain(Conn& c) {
    char buf[4096];
    while (true) {
      ssize_t r = ::recv(c.fd, buf, sizeof buf, 0);
      if (r > 0) {
        if (c.in.size() < 64 * 1024) c.in.append(buf, static_cast<std::size_t>(r));
        continue;
      }
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) return true;
      return false;
    }
  }

  sockaddr_in addr_;
  std::string request_;
  bool wait_;
  int ep_ = -1;
  std::vector<Conn> conns_;
  std::size_t settling_ = 0;  // connections being set up now
  Tally tally_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr, "usage: %s ADDR N SECONDS [PATH [wait|nowait|body]]\n", argc > 0 ? argv[0] : "hold_connections");
    return 2;
  }
  sockaddr_in addr{};
  long n = 0, seconds = 0;
  if (!parseAddress(argv[1], addr)) {
    std::fprintf(stderr, "hold_connections: %s is not an IPv4 ip:port\n", argv[1]);
    return 2;
  }
  if (!parseCount(argv[2], kMaxConnections, n) || !parseCount(argv[3], kMaxSeconds, seconds)) {
    std::fprintf(stderr, "hold_connections: N must be 0..%ld and SECONDS 0..%ld\n", kMaxConnections, kMaxSeconds);
    return 2;
  }
  std::string path = argc > 4 ? argv[4] : "/api/addresses";
  if (path.empty() || path[0] != '/' || path.find_first_of(" \r\n") != std::string::npos) {
    std::fprintf(stderr, "hold_connections: PATH must start with / and hold no blanks\n");
    return 2;
  }
  bool wait = !path.starts_with("/bench/slow");
  bool body = false;
  if (argc > 5) {
    std::string_view mode = argv[5];
    if (mode != "wait" && mode != "nowait" && mode != "body") {
      std::fprintf(stderr, "hold_connections: the last argument is wait, nowait or body\n");
      return 2;
    }
    wait = mode == "wait";
    body = mode == "body";
  }
  raiseDescriptorLimit();
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
      rl.rlim_cur < static_cast<rlim_t>(n) + 16) {
    std::fprintf(stderr, "hold_connections: %ld connections need more descriptors than the limit of %llu\n", n,
                 static_cast<unsigned long long>(rl.rlim_cur));
    return 1;
  }

  std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + argv[1] + "\r\nUser-Agent: hold_connections\r\n\r\n";
  if (body) {
    request = "POST " + path + " HTTP/1.1\r\nHost: " + argv[1] +
              "\r\nUser-Agent: hold_connections\r\nContent-Type: application/json\r\nContent-Length: 1024\r\n\r\n"
              "{\"code\":\"12";
  }
  Holder holder(addr, std::move(request), wait);
  return holder.run(static_cast<std::size_t>(n), seconds) ? 0 : 1;
}
