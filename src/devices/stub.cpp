// Placeholder until the store is built.
#include "devices/store.h"
#include "devices/throttle.h"

namespace vimbrel::devices {
// Time stands still at 0 here, so no age computed from this clock ever grows.
std::int64_t systemNow() { return 0; }
std::string deviceToken(const http::Request&) { return {}; }
Store::Store(std::string dataDir, Clock now, PairingParts parts) : path_(std::move(dataDir)), now_(std::move(now)), parts_(std::move(parts)) {}
// No writer thread is started in these definitions, so there is nothing to join.
Store::~Store() = default;
std::optional<PairedDevice> Store::recognise(std::string_view) { return std::nullopt; }
std::string Store::pairCode() { return {}; }
// Refuses each pairing request with 403 without looking at the call.
void Store::pair(const PairCall&, http::ResponseWriter& w) { http::writeError(w, 403, "bad request"); }
std::optional<std::string> Store::forget(std::string_view) { return std::nullopt; }
// Leaves the writer untouched: not even an empty array is written.
void Store::writeDevicesList(json::Writer&) {}
bool Store::authQueryOK(const http::Request&) { return false; }
std::string Store::addDevice(PairedDevice) { return {}; }
void Store::waitForWrites() {}
std::map<std::string, PairedDevice> Store::snapshot() { return {}; }
// Ignores the id and makes a new bucket per call, so requests share none. The factor turns
// kilobits into bytes: 8 kbps gives 1000 bytes per second.
std::shared_ptr<Bucket> bucketFor(std::string_view, int kbps) { return std::make_shared<Bucket>(kbps * 125.0); }
Bucket::Bucket(double r) : rate_(r) {}
// Grants any amount at once and ignores the stop token.
bool Bucket::take(std::size_t, std::stop_token) { return true; }
SlowWriter::SlowWriter(http::ResponseWriter& inner, std::shared_ptr<Bucket> b, std::stop_token s) : http::ForwardingWriter(inner), bucket_(std::move(b)), stop_(std::move(s)) {}
Result<void> SlowWriter::write(std::string_view b) { return http::ForwardingWriter::write(b); }
Result<void> SlowWriter::sendFile(int fd, std::uint64_t o, std::uint64_t l) { return http::copyFile(*this, fd, o, l); }
}  // namespace vimbrel::devices
