/*
 * Makes short-lived certificates with the openssl tool, then serves prepared answers over TLS from
 * a background thread. start() does the setup first and launches the thread last; serve() accepts
 * one connection at a time and answer() sees it through before the next. on() may be called while
 * the server runs, since a mutex guards the table of answers, and the stop flag and the request
 * count are atomics. Destruction joins the thread before it closes the socket and frees the TLS
 * context that the thread uses.
 */
#include "support/tls_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "http/response.h"

namespace vimbrel::testing {

std::optional<TestAuthority> TestAuthority::make(const std::string& folder) {
  TestAuthority a{folder + "/ca.pem", folder + "/server.pem", folder + "/server.key"};
  {
    std::ofstream ext(folder + "/server.ext");
    ext << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
  }
  const std::string d = "'" + folder + "'";
  const std::string cmd =
      "cd " + d +
      " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 "
      "-subj /CN=Vimbrel-Test-Authority -addext basicConstraints=critical,CA:TRUE "
      "-addext keyUsage=critical,keyCertSign,cRLSign"
      " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr "
      "-subj /CN=127.0.0.1"
      " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
      "-extfile server.ext) >/dev/null 2>&1";
  // The opening parenthesis added here pairs with the one after server.ext, so the redirection
  // silences the whole chain; && ends the chain at the first step that fails.
  if (std::system(("(" + cmd).c_str()) != 0) return std::nullopt;
  return a;
}

std::unique_ptr<TlsFakeService> TlsFakeService::start(const TestAuthority& authority) {
  std::unique_ptr<TlsFakeService> s(new TlsFakeService());
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return nullptr;
  // Stored before the checks below, so that the destructor frees it on an early return.
  s->ctx_ = ctx;
  if (SSL_CTX_use_certificate_chain_file(ctx, authority.certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, authority.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    return nullptr;
  }
  s->listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s->listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s->listenFd_, 16) != 0) {
    return nullptr;
  }
  socklen_t len = sizeof addr;
  ::getsockname(s->listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  // The address was bound with port 0, which lets the kernel choose; the chosen port is read back
  // here.
  s->port_ = ntohs(addr.sin_port);
  s->thread_ = std::thread([raw = s.get()] { raw->serve(); });
  return s;
}

TlsFakeService::~TlsFakeService() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (ctx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string TlsFakeService::base() const { return "https://127.0.0.1:" + std::to_string(port_); }

void TlsFakeService::on(const std::string& path, FakeService::Answer a) {
  std::lock_guard lock(mu_);
  paths_[path] = std::move(a);
}

void TlsFakeService::serve() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    // Waking every 100 ms lets the thread notice stopping_ when no client comes.
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    answer(fd);
    ::close(fd);
  }
}

// One request on a connection of its own: its head (and a body by Content-Length) is
// read, the path's answer written, the connection closed.
void TlsFakeService::answer(int fd) {
  // Limits a receive from a silent client to 5 s, since other clients and the destructor's join
  // wait behind this connection.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    return;  // the client refused the certificate, or spoke no TLS
  }
  std::string in;
  char buf[4096];
  while (in.find("\r\n\r\n") == std::string::npos) {
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
  }
  const std::size_t sp = in.find(' ');
  const std::size_t sp2 = sp == std::string::npos ? std::string::npos : in.find(' ', sp + 1);
  std::string path = sp2 == std::string::npos ? std::string() : in.substr(sp + 1, sp2 - sp - 1);
  // A target of "/a?b=1" is looked up as "/a"; a head without two spaces leaves the path empty.
  path = path.substr(0, path.find('?'));
  FakeService::Answer a{.status = 404, .body = "{}"};
  {
    std::lock_guard lock(mu_);
    auto it = paths_.find(path);
    if (it != paths_.end()) a = it->second;
  }
  // Counted before the answer is written, so a client that holds its answer is already in
  // requests().
  ++requests_;
  std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + std::string(http::statusText(a.status)) +
                    "\r\nContent-Type: " + a.contentType + "\r\nContent-Length: " + std::to_string(a.body.size()) +
                    "\r\nConnection: close\r\n\r\n" + a.body;
  std::size_t sent = 0;
  while (sent < out.size()) {
    const int n = SSL_write(ssl, out.data() + sent, static_cast<int>(out.size() - sent));
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
}

}  // namespace vimbrel::testing
