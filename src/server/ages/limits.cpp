#include "server/ages/limits.h"

#include "devices/store.h"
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

int requestMax(ViewerLookup& viewers, DeviceProfiles& devices, AgeStore& ages, const http::Request& r) {
  const std::string device = devKey(r);
  const std::string token = devices::deviceToken(r);
  if (!r.header("X-Vimbrel-Profile").empty()) {
    auto [pid, ok] = viewers.profileOf(r);
    if (ok && !pid.empty()) {
      // The device store is told only of a change: most requests repeat the last note.
      if (ages.noteDevice(device, pid)) devices.noteProfile(token, pid);
      return viewers.profileMax(pid);
    }
  }
  // No header (a picture, a video element) or a session that no longer stands: the
  // profile this device used last decides, as noted in this run or else as its device
  // record keeps it from an earlier one.
  std::optional<std::string> noted = ages.deviceProfile(device);
  if (!noted) {
    noted = devices.lastProfile(token);
    if (noted) ages.noteDevice(device, *noted);
  }
  // A device whose last profile is not known (never chose, or chose one since deleted)
  // could be anyone's: it gets the strictest limit there is, never none.
  const ProfileLimits limits = viewers.profileLimits(noted.value_or(""));
  if (noted && limits.of) return *limits.of;
  return limits.strictest;
}

http::Handler withLimits(ViewerLookup& viewers, Ages& ages, http::Handler next) {
  return [&viewers, &ages, next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
    if (ages.limited() && guestOf(r) == nullptr) {
      const int max = requestMax(viewers, ages.deviceProfiles(), ages.store(), r);
      if (max >= 0) setLimit(r, AgeLimit{&ages.store(), max});
    }
    next(r, w);
  };
}

}  // namespace vimbrel::server
