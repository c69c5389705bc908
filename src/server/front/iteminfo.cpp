#include "server/front/iteminfo.h"

#include "server/front/marks.h"

namespace vimbrel::server {

namespace {

// The routes whose answer is the video itself, which now playing counts.
bool watching(const http::Request& r) {
  const std::string& p = r.path();
  return r.method() == "GET" && (p.ends_with("/file") || p.ends_with("/stream") || p.ends_with(".ts"));
}

// The writer to answer through: the counting one, `w` when nothing counts, or null when
// now playing refused (and answered).
std::shared_ptr<http::ResponseWriter> watchThrough(const ItemSources& s, http::ResponseWriter& w, http::Request& r,
                                                   const media::Info* item) {
  std::shared_ptr<http::ResponseWriter> plain(&w, [](http::ResponseWriter*) {});
  if (!watching(r) || item == nullptr) return plain;
  return s.nowPlaying.watchVideo(w, r, *item);
}

}  // namespace

http::Handler withInfo(const ItemSources& sources, InfoHandler h) {
  return [s = sources, h = std::move(h)](http::Request& r, http::ResponseWriter& w) {
    std::string_view id = r.pathValue("id");
    std::shared_ptr<const media::Info> item = s.own.mainItem(id);
    if (!item) {
      // Private items have their own pass check and are not counted as watching.
      if (auto priv = s.own.privateItem(id)) {
        if (!s.own.privateOK(r, id)) {
          http::writeError(w, 403, "link this phone first");
          return;
        }
        h(r, w, *priv);
        return;
      }
      if (r.mark(guestKey) == nullptr) {
        if (auto title = s.friends.friendItem(id)) {
          if (!s.friends.friendOK(r, *title)) {
            http::writeNotFound(w);
            return;
          }
          auto out = watchThrough(s, w, r, title->info.get());
          if (out) s.friends.serveFriend(*out, r, *title);
          return;
        }
      }
      http::writeNotFound(w);
      return;
    }
    if (!s.own.mayWatch(r, *item)) {
      http::writeNotFound(w);
      return;
    }
    if (auto out = watchThrough(s, w, r, item.get())) h(r, *out, *item);
  };
}

}  // namespace vimbrel::server
