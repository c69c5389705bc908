// A certificate authority made for one test (with the openssl tool, in the test's own
// folder) and a small HTTPS server on 127.0.0.1 whose certificate it signed: a client
// that trusts the authority's file checks the server's certificate for real.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "support/fake_service.h"

namespace vimbrel::testing {

struct TestAuthority {
  std::string caFile;    // the authority's certificate (PEM): what the client trusts
  std::string certFile;  // the server's certificate for 127.0.0.1, signed by it
  std::string keyFile;   // the server's key
  // Made in `folder`; none when the openssl tool failed.
  static std::optional<TestAuthority> make(const std::string& folder);
};

class TlsFakeService {
 public:
  // Listens on a free port of 127.0.0.1; nothing when TLS could not be set up.
  static std::unique_ptr<TlsFakeService> start(const TestAuthority& authority);
  ~TlsFakeService();

  // "https://127.0.0.1:PORT"
  std::string base() const;
  // The answer for an exact path (any query).
  void on(const std::string& path, FakeService::Answer a);
  // Requests answered so far (any path).
  int requests() const { return requests_.load(); }

 private:
  TlsFakeService() = default;
  void serve();
  void answer(int fd);

  void* ctx_ = nullptr;  // SSL_CTX
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  mutable std::mutex mu_;
  std::map<std::string, FakeService::Answer> paths_;
  std::thread thread_;
};

}  // namespace vimbrel::testing
