/*
 * Runs a scripted HTTP server on a loopback port and records what it is asked. Each request is
 * copied, logged, and answered from the first source that has something: the forced failure, the
 * routes, the exact paths, then a 404. The setters and log readers share one mutex with the
 * request handler, so a test can change the answers or read the log while the server runs. A
 * change applies to requests that take the lock after it.
 */
#include "support/fake_service.h"

#include <algorithm>
#include <thread>

#include "base/text.h"
#include "http/path.h"
#include "http/server.h"

namespace vimbrel::testing {

struct FakeService::Impl {
  std::unique_ptr<http::HttpServer> server;
  mutable std::mutex mu;
  std::map<std::string, Answer> paths;
  std::vector<Route> routes;
  std::optional<int> failing;
  std::chrono::milliseconds delay{0};
  std::vector<Request> log;

  void serve(http::Request& r, http::ResponseWriter& w) {
    Request req;
    req.method = r.method();
    req.path = r.path();
    for (auto& [k, v] : http::parseQuery(r.rawQuery())) req.query.emplace(k, v);
    // Names are stored in lower case, so look them up as "content-type". When a name repeats, the
    // last field wins.
    for (const auto& [name, value] : r.headers().fields()) {
      req.headers[text::asciiLower(name)] = value;
    }
    // A body that cannot be read becomes "", and the request is still logged and answered.
    if (req.method == "POST") req.body = r.readBody(1 << 20).value_or("");
    std::optional<Answer> answer;
    std::chrono::milliseconds wait;
    {
      // Held while routes run, so a route must not call on(), log() or another locking method of
      // the same service: the mutex is not recursive. The answer is copied out, which lets the
      // wait and the write happen unlocked.
      std::lock_guard lock(mu);
      log.push_back(req);
      wait = delay;
      if (failing) {
        answer = Answer{.status = *failing, .body = "{}"};
      } else {
        // Newest route first: of two that answer the same request, the one added later wins. An
        // empty result passes the request on to the older routes and then to the paths.
        for (auto it = routes.rbegin(); it != routes.rend() && !answer; ++it) answer = (*it)(req);
        if (!answer) {
          auto p = paths.find(req.path);
          if (p != paths.end()) answer = p->second;
        }
      }
    }
    if (!answer) answer = Answer{.status = 404, .body = R"({"status_message":"not here"})"};
    // The longer delay counts, not the sum: 20 ms for the service and 50 ms for the answer wait 50
    // ms.
    wait = std::max(wait, answer->delay);
    if (wait.count() > 0) std::this_thread::sleep_for(wait);
    if (!answer->contentType.empty()) w.header().set("Content-Type", answer->contentType);
    for (const auto& [k, v] : answer->headers) w.header().add(k, v);
    w.header().set("Content-Length", std::to_string(answer->body.size()));
    w.writeHeader(answer->status);
    (void)w.write(answer->body);
  }
};

// An absent key and a key with an empty value both give "".
std::string FakeService::Request::q(const std::string& key) const {
  auto it = query.find(key);
  return it == query.end() ? std::string() : it->second;
}

// Returns null when the bind or the server start fails. Port 0 lets the system pick a free one,
// which base() reports.
std::unique_ptr<FakeService> FakeService::start() {
  auto impl = std::make_unique<Impl>();
  auto l = http::Listener::bind("127.0.0.1:0");
  if (!l) return nullptr;
  // The handler keeps this pointer; it stays valid when the unique_ptr moves into the FakeService,
  // since the Impl itself does not move.
  Impl* raw = impl.get();
  auto s = http::HttpServer::start(std::move(*l), [raw](http::Request& r, http::ResponseWriter& w) { raw->serve(r, w); });
  if (!s) return nullptr;
  impl->server = std::move(*s);
  return std::unique_ptr<FakeService>(new FakeService(std::move(impl)));
}

FakeService::FakeService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FakeService::~FakeService() {
  // Stopped explicitly because `server` is Impl's first member and so destroyed last, after the
  // log, routes and mutex its handler uses.
  if (impl_ && impl_->server) impl_->server->stop();
}

std::string FakeService::base() const { return "http://" + impl_->server->address(); }

void FakeService::on(const std::string& path, Answer a) {
  std::lock_guard lock(impl_->mu);
  impl_->paths[path] = std::move(a);
}
void FakeService::route(Route r) {
  std::lock_guard lock(impl_->mu);
  impl_->routes.push_back(std::move(r));
}
// An empty status ends the forced failure; the routes and paths set earlier then answer again.
void FakeService::failAll(std::optional<int> status) {
  std::lock_guard lock(impl_->mu);
  impl_->failing = status;
}
void FakeService::slow(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mu);
  impl_->delay = delay;
}
std::vector<FakeService::Request> FakeService::log() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}
void FakeService::clearLog() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}
std::vector<FakeService::Request> FakeService::logged(const std::string& prefix) const {
  std::vector<Request> out;
  // Walks the copy log() returns, so no lock is taken here. The match is plain text: "/3/movie/94"
  // also finds "/3/movie/949".
  for (auto& r : log()) {
    if (r.path.starts_with(prefix)) out.push_back(r);
  }
  return out;
}

std::string tinyJPEG() {
  // A 1x1 grey baseline JPEG.
  static const unsigned char bytes[] = {
      0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01,
      0x00, 0x00, 0xFF, 0xDB, 0x00, 0x43, 0x00, 0x08, 0x06, 0x06, 0x07, 0x06, 0x05, 0x08, 0x07, 0x07, 0x07, 0x09,
      0x09, 0x08, 0x0A, 0x0C, 0x14, 0x0D, 0x0C, 0x0B, 0x0B, 0x0C, 0x19, 0x12, 0x13, 0x0F, 0x14, 0x1D, 0x1A, 0x1F,
      0x1E, 0x1D, 0x1A, 0x1C, 0x1C, 0x20, 0x24, 0x2E, 0x27, 0x20, 0x22, 0x2C, 0x23, 0x1C, 0x1C, 0x28, 0x37, 0x29,
      0x2C, 0x30, 0x31, 0x34, 0x34, 0x34, 0x1F, 0x27, 0x39, 0x3D, 0x38, 0x32, 0x3C, 0x2E, 0x33, 0x34, 0x32, 0xFF,
      0xC0, 0x00, 0x0B, 0x08, 0x00, 0x01, 0x00, 0x01, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09,
      0xFF, 0xC4, 0x00, 0x14, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x2A, 0x9F, 0xFF, 0xD9};
  // The length is passed because the data holds zero bytes; read as a C string it would end after
  // four.
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

std::string tinyPNG() {
  // A 1x1 transparent PNG.
  static const unsigned char bytes[] = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
      0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D,
      0xB4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

}  // namespace vimbrel::testing
