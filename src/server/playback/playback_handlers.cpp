// The play plan: how the client plays the item, and at which address; and the stream at
// that address.
#include <optional>
#include <string>

#include "http/path.h"
#include "server/answers.h"
#include "server/playback/ffmpeg_slots.h"
#include "server/playback/playback.h"
#include "server/playback/stream_address.h"
#include "server/playback/stream_run.h"
#include "stream/opts_query.h"
#include "stream/plan.h"

namespace vimbrel::server {

namespace {

// A plan request is small; its capability lists are a few short words each.
constexpr std::size_t kPlanCap = 64 * 1024;

// The answer: the plan, the address to play and where the stream begins; with what the
// bandwidth cap chose, when it chose the height.
struct PlanAnswer {
  stream::Plan plan;
  std::string url;
  double start = 0;
  bool limited = false;
  int rate = 0;
};
template <class F>
void fields(F& f, PlanAnswer& x) {
  f("plan", x.plan);
  f("url", x.url);
  f("start", x.start);
  f.omitEmpty("limited", x.limited);
  f.omitEmpty("rate", x.rate);
}

}  // namespace

void Playback::handlePlan(http::Request& r, http::ResponseWriter& w, const media::Info& item) {
  stream::PlanRequest request;
  if (auto read = readJSON(r, kPlanCap, request); !read) {
    http::writeError(w, 400, read.error().message());
    return;
  }
  if (request.audioIndex < 0) {
    http::writeError(w, 400, "bad parameters");
    return;
  }
  const int burn = stream::burnIndex(subtitles_.subsOf(item), request.burnSub);
  const stream::Choice choice = stream::choose(item, request, burn);

  PlanAnswer answer{.plan = choice.plan, .start = stream::startOf(item, request.start)};
  if (choice.limitedTo) {
    answer.limited = true;
    answer.rate = choice.limitedTo->kbps;
  }
  if (choice.plan.mode == stream::kDirect) {
    answer.url = "/api/media/" + item.ID + "/file";
  } else {
    // A copied video can only begin at a keyframe.
    if (choice.plan.videoCopy && answer.start > 0) {
      answer.start = stream::keyframeBefore(keyframes_, r.stopToken(), item.Path, answer.start);
    }
    answer.url = streamAddress(item.ID, request.audioIndex, choice.plan, burn, request.caps.stream, request.speed,
                               answer.start);
  }
  writeJSON(w, answer);
}

void Playback::handleStream(http::Request& r, http::ResponseWriter& w, const media::Info& item) {
  const stream::Opts opts = stream::optsFromQuery(http::parseQuery(r.rawQuery()));
  if (opts.start < 0 || opts.audioIndex < 0) {
    http::writeError(w, 400, "bad parameters");
    return;
  }
  // Given back however the stream ends.
  std::optional<stream::Slot> slot = takeFFmpeg(slots_, r);
  if (!slot) {
    busy(w);
    return;
  }
  runStream(r, w,
            StreamJob{.item = item,
                      .opts = opts,
                      .encoder = encoder_.name(),
                      .features = features_.get(),
                      .isPrivate = own_.isPrivate(item)});
}

}  // namespace vimbrel::server
