// The connect service's routes and the connect code's readers of outside text: register,
// forget and find bodies, record ids, report bodies, typed codes, opened share tickets and
// the addresses they hold. None may crash or read out of range, every request gets an
// answer, and what the service answers is always a JSON object under 4,096 bytes.
#include <stdlib.h>

#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "connect/wire.h"
#include "connect_service/clock.h"
#include "connect_service/service.h"
#include "connect_service/sqlite_records.h"
#include "http/request.h"
#include "http/response.h"
#include "server/connect/friend_address.h"
#include "server/connect/ticket_box.h"

using namespace vimbrel;

namespace {

// Keeps the answer.
class Kept final : public http::ResponseWriter {
 public:
  http::Headers& header() override { return h_; }
  void writeHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  Result<void> write(std::string_view bytes) override {
    if (status_ == 0) status_ = 200;
    body_ += bytes;
    return {};
  }
  Result<void> flush() override { return {}; }
  int status() const override { return status_; }
  const std::string& body() const { return body_; }

 private:
  http::Headers h_;
  int status_ = 0;
  std::string body_;
};

class StillClock final : public connect_service::Clock {
 public:
  std::int64_t unixSeconds() const override { return 1'800'000'000; }
  std::chrono::steady_clock::time_point steady() const override {
    return std::chrono::steady_clock::time_point(std::chrono::seconds(1'800'000'000));
  }
};

// One service for the whole run, over a store in a folder of its own, with limits no
// input reaches.
connect_service::Service& service() {
  static std::unique_ptr<connect_service::SqliteRecords> store = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "vimbrel-connect-fuzz-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) std::abort();
    auto opened = connect_service::SqliteRecords::open(folder);
    if (!opened) std::abort();
    static std::string made = folder;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    return std::move(*opened);
  }();
  static StillClock clock;
  static connect_service::Service s = [] {
    connect_service::ServiceOptions options;
    options.limits.change.count = 1 << 30;
    options.limits.lookup.count = 1 << 30;
    options.limits.report.count = 1 << 30;
    return connect_service::Service(*store, clock, options);
  }();
  return s;
}

void ask(std::string_view method, std::string_view path, std::string_view query, std::string_view body) {
  static const http::Handler handler = service().handler();
  http::Request::Parts parts{.method = std::string(method),
                             .target = std::string(path) + (query.empty() ? "" : "?" + std::string(query)),
                             .path = std::string(path),
                             .rawQuery = std::string(query),
                             .remoteAddr = "203.0.113.9:4000"};
  parts.headers.set("Content-Type", "application/json");
  http::Request r(std::move(parts), std::make_shared<http::TextBody>(std::string(body)), std::stop_token());
  Kept w;
  handler(r, w);
  if (w.status() == 0) std::abort();
  if (path.starts_with("/v1/")) {
    boost::system::error_code ec;
    const boost::json::value v = boost::json::parse(w.body(), ec);
    if (ec || !v.is_object() || w.body().size() > 4096) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: ask("POST", "/v1/register", "", text); break;
    case 1: ask("POST", "/v1/forget", "", text); break;
    case 2: ask("POST", "/v1/find", "", text); break;
    case 3: ask("GET", "/v1/record", text, ""); break;
    case 4: ask("POST", "/v1/report", "", text); break;
    default: ask("GET", text.empty() ? "/" : std::string("/") + std::string(text.substr(0, 64)), "", ""); break;
  }
  (void)connect::plainCode(text);
  (void)server::parseTicketBox(text);
  (void)server::friendAddress(text);
  return 0;
}
