// The owner's routes of now playing: the list of viewers and the stop.
#include <algorithm>

#include "base/format.h"
#include "json/json.h"
#include "meta/key.h"
#include "server/answers.h"
#include "server/now/now.h"

namespace vimbrel::server {

namespace {

// One row of GET /api/now.
struct NowRow {
  std::string id;
  std::string title;
  std::string episode;
  std::string who;
  std::string where;
  std::string how;
  std::int64_t kbps = 0;
  double pos = 0;
  double duration = 0;
  std::int64_t since = 0;  // Unix seconds
  bool server = false;
};
template <class F>
void fields(F& f, NowRow& x) {
  f("id", x.id);
  f("title", x.title);
  f.omitEmpty("episode", x.episode);
  f("who", x.who);
  f("where", x.where);
  f("how", x.how);
  f("kbps", x.kbps);
  f("pos", x.pos);
  f("duration", x.duration);
  f("since", x.since);
  f.omitEmpty("server", x.server);
}

// Who the viewer is and where it watches from.
void placeOf(const NowTable::Shown& v, NowRow& row) {
  row.who = v.profile;
  if (!v.guest.empty()) {
    row.who = v.guest;
    row.where = v.server ? "A friend's Vimbrel" : "Shared link";
    row.server = v.server;
  } else if (v.away) {
    row.where = "Away from home";
  } else if (v.loopback) {
    row.where = "This computer";
  } else {
    row.where = "At home";
  }
}

}  // namespace

void NowTable::handleNow(http::Request&, http::ResponseWriter& w) {
  std::vector<Shown> shown = listed();
  std::stable_sort(shown.begin(), shown.end(), [](const Shown& a, const Shown& b) { return a.since < b.since; });
  // The items and their titles are looked up with the table's lock let go.
  std::vector<NowRow> rows;
  for (const Shown& v : shown) {
    std::shared_ptr<const media::Info> item = items_.mainItem(v.mediaId);
    if (!item) {
      if (auto title = friends_.friendItem(v.mediaId)) item = title->info;
    }
    if (!item) continue;
    NowRow row;
    row.id = v.key;
    row.title = item->Title;
    if (auto facts = titles_.factsOf(meta::Key(*item)); facts && !facts->name.empty()) row.title = facts->name;
    if (!item->Show.empty()) row.episode = strf("S%d:E%d", item->Season, item->Episode);
    placeOf(v, row);
    row.how = v.how;
    row.kbps = v.kbps;
    row.pos = v.pos;
    row.duration = item->Duration;
    row.since = v.since / 1000;  // the clock's times are after 1970
    rows.push_back(std::move(row));
  }
  writeJSON(w, rows);
}

void NowTable::handleNowStop(http::Request& r, http::ResponseWriter& w) {
  if (!stop(r.query("id"))) {
    http::writeNotFound(w);
    return;
  }
  w.writeHeader(204);
}

}  // namespace vimbrel::server
