// The front's judges of outside text: Host and Origin values, answer types, IP literals,
// device tokens and pairing bodies. None may crash or read out of range,
// and every pairing request gets an answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "devices/device.h"
#include "devices/store.h"
#include "http/ip.h"
#include "http/response.h"
#include "server/front/gzip.h"
#include "server/front/shield.h"

using namespace vimbrel;

namespace {

// Takes the answer and drops it.
class Sink final : public http::ResponseWriter {
 public:
  http::Headers& header() override { return h_; }
  void writeHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  Result<void> write(std::string_view) override {
    if (status_ == 0) status_ = 200;
    return {};
  }
  Result<void> flush() override { return {}; }
  int status() const override { return status_; }

 private:
  http::Headers h_;
  int status_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = text.find('\n');
  const std::string_view first = text.substr(0, cut);
  const std::string_view rest = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);

  (void)server::hostAllowed(first);
  (void)server::sameSiteOrigin(first, rest);
  (void)server::compressible(first);
  if (auto ip = http::parseIP(first)) {
    (void)http::homeAddress(ip);
    (void)http::isLoopback(*ip);
  }
  (void)http::hostOnly(first);
  (void)devices::proofFor(first, rest, rest);

  static devices::Store store("", [] { return std::int64_t{1'800'000'000}; });
  (void)store.recognise(first);
  Sink w;
  store.pair(devices::PairCall{.body = std::string(rest), .remoteHost = std::string(first)}, w);
  if (w.status() == 0) std::abort();  // every pairing request gets an answer
  return 0;
}
