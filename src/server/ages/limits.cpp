#include "server/ages/limits.h"

#include "meta/key.h"
#include "server/ages/age_store.h"
#include "server/ages/ages.h"
#include "server/front/marks.h"
#include "server/seams/viewers.h"

namespace vimbrel::server {

namespace {
const http::MarkKey ageLimitKey{"ageLimit"};
}  // namespace

const AgeLimit* limitOf(const http::Request& r) { return r.markAs<AgeLimit>(ageLimitKey); }

void setLimit(http::Request& r, AgeLimit limit) { r.setMark(ageLimitKey, limit); }

bool shownTo(const AgeLimit* limit, std::string_view key) {
  if (limit == nullptr) return true;
  return limit->s != nullptr && limit->s->allowsKey(*limit, key);
}

bool shownTo(const AgeLimit* limit, const media::Info& item) {
  if (limit == nullptr) return true;
  return limit->s != nullptr && limit->s->allows(limit->max, meta::Key(item), item.Path);
}

bool artAllowed(const AgeLimit* limit, std::string_view name) {
  if (limit == nullptr) return true;
  return limit->s != nullptr && limit->s->artAllowed(name, limit->max);
}

bool certShown(const AgeLimit* limit, std::string_view cert, int age) {
  return limit == nullptr || (!cert.empty() && age <= limit->max);
}

int requestMax(ViewerLookup& viewers, AgeStore& ages, const http::Request& r) {
  const std::string device = devKey(r);
  if (!r.header("X-Vimbrel-Profile").empty()) {
    auto [pid, ok] = viewers.profileOf(r);
    if (ok && !pid.empty()) {
      ages.noteDevice(device, pid);
      return viewers.profileMax(pid);
    }
  }
  // No header (a picture, a video element) or a session that no longer stands: the
  // profile this device used last decides.
  if (auto noted = ages.deviceProfile(device)) return viewers.profileMax(*noted);
  return -1;
}

http::Handler withLimits(ViewerLookup& viewers, Ages& ages, http::Handler next) {
  return [&viewers, &ages, next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
    if (ages.limited() && guestOf(r) == nullptr) {
      const int max = requestMax(viewers, ages.store(), r);
      if (max >= 0) setLimit(r, AgeLimit{&ages.store(), max});
    }
    next(r, w);
  };
}

}  // namespace vimbrel::server
