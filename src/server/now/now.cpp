#include "server/now/now.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "http/ip.h"
#include "server/front/marks.h"

namespace vimbrel::server {

namespace {

// A file goes out in pieces this large: its bytes are counted as they go, and a stop
// takes effect between two pieces.
constexpr std::uint64_t kFilePiece = 2ULL << 20;

constexpr std::string_view kStopped = "stopped by the owner";

// How a video request watches: an HLS segment, a converted stream, or the file itself.
std::string howOf(const std::string& path) {
  if (path.find("/hls/") != std::string::npos) return "adaptive";
  if (path.ends_with("/stream")) return "converted";
  return "original";
}

}  // namespace

// The writer a counted video answer goes through: every write adds its bytes to the
// viewer and marks it seen; once the owner stopped the viewer, writes fail as if the
// client had gone. It ends the answer's flow when the handler lets it go.
class NowTable::Counting final : public http::ForwardingWriter {
 public:
  Counting(http::ResponseWriter& inner, NowTable& table, std::string key, std::uint64_t id,
           std::shared_ptr<Flow> flow)
      : ForwardingWriter(inner), table_(table), key_(std::move(key)), id_(id), flow_(std::move(flow)) {}
  ~Counting() override { table_.ended(key_, id_); }
  Counting(const Counting&) = delete;
  Counting& operator=(const Counting&) = delete;

  Result<void> write(std::string_view bytes) override {
    if (flow_->stopped) return fail(http::ErrClientGone);
    auto r = inner().write(bytes);
    if (r) table_.counted(key_, bytes.size());
    return r;
  }

  Result<void> writeShared(std::shared_ptr<const void> owner, std::string_view bytes) override {
    if (flow_->stopped) return fail(http::ErrClientGone);
    auto r = inner().writeShared(std::move(owner), bytes);
    if (r) table_.counted(key_, bytes.size());
    return r;
  }

  Result<void> sendFile(int fd, std::uint64_t offset, std::uint64_t length) override {
    // Sent in pieces, the answer keeps the length it would have had in one send.
    if (status() == 0 && header().get("Content-Length").empty()) header().set("Content-Length", std::to_string(length));
    while (length > 0) {
      if (flow_->stopped) return fail(http::ErrClientGone);
      const std::uint64_t n = std::min(length, kFilePiece);
      if (auto r = inner().sendFile(fd, offset, n); !r) return r;
      table_.counted(key_, n);
      offset += n;
      length -= n;
    }
    return {};
  }

 private:
  NowTable& table_;
  const std::string key_;
  const std::uint64_t id_;
  const std::shared_ptr<Flow> flow_;
};

NowTable::NowTable(Needs needs)
    : clock_(needs.clock),
      tasks_(needs.tasks),
      profiles_(needs.profiles),
      items_(needs.items),
      friends_(needs.friends),
      titles_(needs.titles),
      hls_(needs.hls),
      measureEach_(needs.measureEach) {}

bool NowTable::stoppedLately(const Viewer& v, std::int64_t now) const {
  return v.stopped && now - *v.stopped < kStoppedFor.count();
}

NowTable::Viewer& NowTable::viewerOf(const http::Request& r, const media::Info& item, std::int64_t now,
                                     bool& startMeter) {
  const std::string ip = r.remoteHost();
  std::string key = viewerKey(ip, item.ID);
  auto it = viewers_.find(key);
  if (it == viewers_.end()) {
    Viewer v;
    v.ip = ip;
    v.mediaId = item.ID;
    v.since = now;
    const std::optional<http::IP> parsed = http::parseIP(ip);
    v.loopback = parsed && http::isLoopback(*parsed);
    v.away = !v.loopback && !http::homeAddress(parsed);
    it = viewers_.emplace(std::move(key), std::move(v)).first;
  }
  if (const devices::PairedDevice* guest = guestOf(r)) {
    it->second.guest = guest->name;
    it->second.server = guest->server;
  }
  if (!meterStarted_) {
    meterStarted_ = true;
    startMeter = true;
  }
  return it->second;
}

bool NowTable::notePosition(const http::Request& r, const media::Info& item, const std::string& profileId,
                            double pos) {
  // The viewers' lock is taken and let go in here, before the table's.
  const std::string name = profiles_.profileName(profileId);
  const std::int64_t now = clock_.unixMillis();
  bool startMeter = false;
  bool noted = false;
  {
    MutexLock lock(mu_);
    Viewer& v = viewerOf(r, item, now, startMeter);
    if (!stoppedLately(v, now)) {
      v.pos = pos;
      v.profile = name;
      noted = true;
    }
  }
  if (startMeter) runMeter();
  return noted;
}

std::shared_ptr<http::ResponseWriter> NowTable::watchVideo(http::ResponseWriter& w, http::Request& r,
                                                           const media::Info& item) {
  const std::string how = howOf(r.path());
  const std::int64_t now = clock_.unixMillis();
  bool startMeter = false;
  std::shared_ptr<Flow> flow;
  std::string key;
  std::uint64_t id = 0;
  {
    MutexLock lock(mu_);
    Viewer& v = viewerOf(r, item, now, startMeter);
    if (!stoppedLately(v, now)) {
      v.how = how;
      v.seen = now;
      flow = std::make_shared<Flow>();
      flow->end = r.stopSource();
      id = ++flowSeq_;
      v.flows.emplace(id, flow);
      key = viewerKey(v.ip, v.mediaId);
    }
  }
  if (startMeter) runMeter();
  if (!flow) {
    http::writeError(w, 410, kStopped);
    return nullptr;
  }
  return std::make_shared<Counting>(w, *this, std::move(key), id, std::move(flow));
}

void NowTable::counted(const std::string& key, std::uint64_t bytes) {
  const std::int64_t now = clock_.unixMillis();
  MutexLock lock(mu_);
  if (auto it = viewers_.find(key); it != viewers_.end()) {
    it->second.bytes += bytes;
    it->second.seen = now;
  }
}

void NowTable::ended(const std::string& key, std::uint64_t flow) {
  MutexLock lock(mu_);
  if (auto it = viewers_.find(key); it != viewers_.end()) it->second.flows.erase(flow);
}

bool NowTable::stop(std::string_view key) {
  const std::int64_t now = clock_.unixMillis();
  std::vector<std::shared_ptr<Flow>> flowing;
  {
    MutexLock lock(mu_);
    auto it = viewers_.find(key);
    if (it == viewers_.end()) return false;
    it->second.stopped = now;
    for (auto& [id, flow] : it->second.flows) {
      flow->stopped = true;
      flowing.push_back(flow);
    }
  }
  // The answers in flight end: their writes and file sends fail, whatever is bound to
  // their stop tokens (an FFmpeg run) stops, and their connections close.
  for (const auto& flow : flowing) flow->end.request_stop();
  hls_.stopViewer(key);
  return true;
}

void NowTable::measure() {
  const std::int64_t now = clock_.unixMillis();
  const std::int64_t periodMs = std::max<std::int64_t>(1, measureEach_.count());
  MutexLock lock(mu_);
  for (auto it = viewers_.begin(); it != viewers_.end();) {
    Viewer& v = it->second;
    // Kilobits per second over the period: bits per millisecond.
    v.kbps = static_cast<std::int64_t>((v.bytes - v.prev) * 8 / static_cast<std::uint64_t>(periodMs));
    v.prev = v.bytes;
    const bool unseen = now - v.seen > kViewerIdle.count();
    const bool stopLong = !v.stopped || now - *v.stopped > kStoppedFor.count();
    // A viewer with an answer still open stays: its bytes are counted when they flow
    // again, and a stop still reaches it.
    if (unseen && stopLong && v.flows.empty()) {
      it = viewers_.erase(it);
    } else {
      ++it;
    }
  }
}

void NowTable::runMeter() {
  const bool started = tasks_.spawn([this](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    while (true) {
      cv.wait_for(lock, stop, measureEach_, [] { return false; });
      if (stop.stop_requested()) return;
      measure();
    }
  });
  if (!started) {
    // No thread: the next viewer tries again.
    MutexLock lock(mu_);
    meterStarted_ = false;
  }
}

std::vector<NowTable::Shown> NowTable::listed() const {
  const std::int64_t now = clock_.unixMillis();
  std::vector<Shown> out;
  MutexLock lock(mu_);
  for (const auto& [key, v] : viewers_) {
    if (now - v.seen > kViewerIdle.count() || stoppedLately(v, now)) continue;
    if (v.pos == 0 && v.bytes < kListedAfterBytes) continue;
    out.push_back(Shown{.key = key,
                        .mediaId = v.mediaId,
                        .guest = v.guest,
                        .profile = v.profile,
                        .how = v.how,
                        .server = v.server,
                        .away = v.away,
                        .loopback = v.loopback,
                        .pos = v.pos,
                        .kbps = v.kbps,
                        .since = v.since});
  }
  return out;
}

}  // namespace vimbrel::server
