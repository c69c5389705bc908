/*
 * Finds the age limit a request falls under, keeps it on the request as a mark, and answers from
 * it whether a title, picture or certificate may be shown. withLimits sets the mark before the
 * next handler runs, so later checks only read it. A null limit allows everything.
 */
#include "server/limits.h"

#include "meta/key.h"
#include "server/ages.h"
#include "server/marks.h"
#include "server/server.h"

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

// Under a limit, an empty certificate is refused whatever the age; with max 7, age 7 passes and 12
// does not.
bool certShown(const AgeLimit* limit, std::string_view cert, int age) {
  return limit == nullptr || (!cert.empty() && age <= limit->max);
}

int profileMax(const Server& s, std::string_view pid) { return s.viewers().profileMax(pid); }

int requestMax(Server& s, const http::Request& r) {
  const std::string device = devKey(r);
  if (!r.header("X-Vimbrel-Profile").empty()) {
    auto [pid, ok] = s.viewers().profileOf(r);
    if (ok && !pid.empty()) {
      // Noted so that a later request from this device without the header still finds a profile.
      s.ages().noteDevice(device, pid);
      return profileMax(s, pid);
    }
  }
  // No header (a picture, a video element) or a session that no longer stands: the
  // profile this device used last decides.
  if (auto noted = s.ages().deviceProfile(device)) return profileMax(s, *noted);
  // Negative means no limit: withLimits then leaves the request unmarked.
  return -1;
}

http::Handler withLimits(Server& s, http::Handler next) {
  return [&s, next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
    // A guest's request gets no mark here, and its device is not noted.
    if (s.ages().limited() && guestOf(r) == nullptr) {
      const int max = requestMax(s, r);
      if (max >= 0) setLimit(r, AgeLimit{&s.ages(), max});
    }
    next(r, w);
  };
}

}  // namespace vimbrel::server
