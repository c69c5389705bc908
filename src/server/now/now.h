// Now playing: the table of who watches what right now, one viewer per caller address
// and item. Every request for a video's bytes (the file, a converted stream, an HLS
// segment) passes through watchVideo, which counts what is written to the viewer, and
// every position report through notePosition. The owner lists the viewers (GET /api/now)
// and may stop one (POST /api/now/stop): its HLS runs end, its answers in flight end
// within a second, and for 120 seconds its video requests are answered 410 "stopped by
// the owner" and its position reports refused. A meter turns the counted bytes into a
// rate every 3 seconds, from the first viewer on.
//
// Thread-safety: every public method is safe from any thread. One lock, mu_, guards the
// table and every viewer's fields; it is held only for short bookkeeping, never while a
// byte is written, and no other part is asked with it held: the profile names, the
// libraries, the friend hub, the metadata titles, the HLS runs and the stop handles of
// the answers in flight are all reached with mu_ let go.
//
// Lock order: notePosition asks the viewers for the profile's name (their lock taken and
// let go inside the call) before it takes mu_; mu_ is a leaf.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "http/request.h"
#include "http/response.h"
#include "media/info.h"
#include "server/history/title_records.h"
#include "server/seams/clock.h"
#include "server/seams/friend_items.h"
#include "server/seams/hls_runs.h"
#include "server/seams/now_playing.h"
#include "server/seams/own_items.h"
#include "server/seams/profile_names.h"
#include "server/seams/tasks.h"

namespace vimbrel::server {

// The meter's period.
inline constexpr std::chrono::milliseconds kMeasureEach{3000};
// A viewer unseen this long is no longer listed (and, unless stopped lately, removed).
inline constexpr std::chrono::milliseconds kViewerIdle{40'000};
// How long a stop refuses the viewer's video requests and position reports.
inline constexpr std::chrono::milliseconds kStoppedFor{120'000};
// A viewer that never reported a position is listed once this much was written to it.
inline constexpr std::uint64_t kListedAfterBytes = 24ULL << 20;

class NowTable final : public NowPlaying {
 public:
  // What the table reaches of other parts; each must outlive it.
  struct Needs {
    const Clock& clock;
    // Where the meter runs.
    Tasks& tasks;
    // The profile that reported a position, by its id.
    const ProfileNames& profiles;
    // The main library's items, then friends' titles: what a viewer's item id names.
    const OwnItems& items;
    const FriendItems& friends;
    // The metadata records' titles (a title key's record with a title wins over the
    // item's own).
    const TitleRecords& titles;
    // The HLS runs a stop ends.
    HlsRuns& hls;
    // The meter's period (tests shorten it, or drive measure() themselves).
    std::chrono::milliseconds measureEach = kMeasureEach;
  };

  explicit NowTable(Needs needs);
  NowTable(const NowTable&) = delete;
  NowTable& operator=(const NowTable&) = delete;

  // ---- NowPlaying ----
  // Notes the position and the reporting profile's name; false within 120 s after the
  // owner stopped this viewer.
  bool notePosition(const http::Request& r, const media::Info& item, const std::string& profileId,
                    double pos) override;
  // The counting writer over `w`, or null after answering 410 "stopped by the owner".
  std::shared_ptr<http::ResponseWriter> watchVideo(http::ResponseWriter& w, http::Request& r,
                                                   const media::Info& item) override;

  // One meter tick: each viewer's rate over the last period, and the viewers unseen for
  // more than 40 s (and not stopped within 120 s, and with no answer in flight) removed.
  void measure();
  // The owner's stop of the viewer of that key; false when there is none.
  bool stop(std::string_view key);

  // ---- Handlers (now_handlers.cpp) ----
  // GET /api/now: the viewers worth showing, oldest first.
  void handleNow(http::Request& r, http::ResponseWriter& w);
  // POST /api/now/stop?id=<viewer key>: 204, or 404 "404 page not found".
  void handleNowStop(http::Request& r, http::ResponseWriter& w);

  // A viewer as the list shows it, read under the lock.
  struct Shown {
    std::string key, mediaId, guest, profile, how;
    bool server = false, away = false, loopback = false;
    double pos = 0;
    std::int64_t kbps = 0;
    std::int64_t since = 0;  // Unix milliseconds
  };
  // The viewers seen within 40 s, not stopped within 120 s, and with a position or at
  // least 24 MiB written.
  std::vector<Shown> listed() const;

 private:
  class Counting;
  // One answer in flight to a viewer: the exchange's stop handle, and whether a stop
  // already cut it (its writes then fail at once).
  struct Flow {
    std::stop_source end{std::nostopstate};
    std::atomic<bool> stopped{false};
  };
  struct Viewer {
    std::string ip, mediaId, guest, profile;
    bool server = false;
    double pos = 0;
    std::string how;
    bool away = false, loopback = false;
    std::uint64_t bytes = 0, prev = 0;
    std::int64_t kbps = 0;
    std::int64_t seen = 0;   // Unix milliseconds; 0 = never
    std::int64_t since = 0;  // Unix milliseconds
    std::optional<std::int64_t> stopped;
    std::map<std::uint64_t, std::shared_ptr<Flow>> flows;  // by flow number
  };

  // The request's viewer of the item, made when missing; a guest's device name and kind
  // are set on every call. Starts the meter with the first viewer (`startMeter` set).
  Viewer& viewerOf(const http::Request& r, const media::Info& item, std::int64_t now, bool& startMeter)
      REQUIRES(mu_);
  bool stoppedLately(const Viewer& v, std::int64_t now) const;
  void runMeter();
  // What the counting writer tells: bytes written, and its end.
  void counted(const std::string& key, std::uint64_t bytes);
  void ended(const std::string& key, std::uint64_t flow);

  const Clock& clock_;
  Tasks& tasks_;
  const ProfileNames& profiles_;
  const OwnItems& items_;
  const FriendItems& friends_;
  const TitleRecords& titles_;
  HlsRuns& hls_;
  const std::chrono::milliseconds measureEach_;

  mutable Mutex mu_;
  std::map<std::string, Viewer, std::less<>> viewers_ GUARDED_BY(mu_);  // "<ip>|<item id>" ->
  std::uint64_t flowSeq_ GUARDED_BY(mu_) = 0;
  bool meterStarted_ GUARDED_BY(mu_) = false;
};

}  // namespace vimbrel::server
