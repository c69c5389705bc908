// POST /api/media/{id}/subtitles (route 9).
#include "json/json.h"
#include "meta/key.h"
#include "server/answers.h"
#include "server/front/marks.h"
#include "server/online_subs/online_subs.h"
#include "server/online_subs/sub_rules.h"

namespace vimbrel::server {

namespace {

constexpr std::size_t kBodyCap = 1024;
constexpr std::string_view kBadLanguage = "bad language";
constexpr std::string_view kTooMany = "Too many searches in a minute. Wait a little.";

struct SubsAsk {
  std::string lang;
  bool another = false;
};
template <class F>
void fields(F& f, SubsAsk& x) {
  f("lang", x.lang);
  f("another", x.another);
}

// {"found", "item"}, the item's record as encoded for the profile.
struct SubsAnswer {
  bool found = false;
  std::string item;
};
void toJson(json::Writer& w, const SubsAnswer& a) {
  w.beginObject();
  w.field("found", a.found);
  w.key("item");
  w.raw(a.item);
  w.endObject();
}

}  // namespace

void OnlineSubs::handleFetchSubs(http::Request& r, http::ResponseWriter& w, const media::Info& item) {
  // Nothing of a private item, or of a title the owner keeps from online lookups, is
  // ever asked outside: not even the body is read.
  if (n_.own.isPrivate(item) || !n_.lookups.lookupAllowed(meta::Key(item))) return http::writeNotFound(w);
  SubsAsk ask;
  if (!readJSON(r, kBodyCap, ask) || !isLanguageCode(ask.lang)) return http::writeError(w, 400, kBadLanguage);
  const std::optional<std::string> profile = n_.viewers.requireProfile(w, r);
  if (!profile) return;
  if (!mayAsk(deviceKey(r))) {
    w.header().set("Retry-After", "30");
    return http::writeError(w, 429, kTooMany);
  }

  const bool found = ask.another ? fetchAnotherSubs(r.stopToken(), item, ask.lang)
                                 : fetchSubs(r.stopToken(), item, ask.lang);
  if (found) {
    // The new file's timing is checked on a task of its own; the answer does not wait.
    media::Info copy = item;
    SubtitleTiming& timing = n_.timing;
    // False only when the server is going away: the next refresh measures the file.
    (void)n_.tasks.spawn([&timing, copy = std::move(copy)](std::stop_token stop) { timing.checkItem(copy, stop); });
  }
  writeJSON(w, SubsAnswer{found, n_.records.itemRecordJSON(item, *profile)});
}

}  // namespace vimbrel::server
