// The library answer's route and the two answers about one item: its record (GET
// /api/media/{id}) and the facts of its file for the information panel (GET
// /api/media/{id}/fileinfo).
#include "server/answers.h"
#include "server/library/item_record.h"
#include "server/library/library_api.h"
#include "server/front/marks.h"
#include "server/settings/config.h"
#include "server/viewers/viewers.h"

namespace vimbrel::server {

void LibraryApi::handleLibrary(http::Request& r, http::ResponseWriter& w) {
  auto profile = n_.viewers.requireProfile(w, r);
  if (!profile) return;
  const Config cfg = n_.config.config();
  answerLibrary(answers_, {n_.library, n_.viewers, n_.access, n_.parts}, cfg, *profile, r, w);
}

void LibraryApi::handleInfo(http::Request& r, http::ResponseWriter& w, const media::Info& info) {
  if (n_.access.isPrivate(info)) {
    // The private folders keep their own positions and no title data: no profile needed.
    ItemRecord rec;
    rec.info = &info;
    rec.extras.progress = n_.privatePositions.position(info.ID);
    writeJSON(w, rec);
    return;
  }
  auto profile = n_.viewers.requireProfile(w, r);
  if (!profile) return;
  writeJSON(w, item(n_.viewers, n_.parts, info, *profile));
}

void LibraryApi::handleFileInfo(http::Request& r, http::ResponseWriter& w, const media::Info& info) {
  if (guestOf(r) != nullptr || n_.access.isPrivate(info)) {
    http::writeNotFound(w);
    return;
  }
  FileInfoReply reply;
  reply.info = &info;
  reply.folder = shownFolder(info.Path);
  std::vector<media::Stream> subs = subsOf(n_.parts, info);
  std::vector<media::Stream> copy;
  if (&sidecarFacts(subs, copy) == &copy) subs = std::move(copy);
  reply.subs = std::move(subs);
  reply.part = partOf(info.Path);
  w.header().set("Cache-Control", "no-store");
  writeJSON(w, reply);
}

}  // namespace vimbrel::server
