// Subtitle delivery: every text subtitle of an item (a track inside the video file, a
// sidecar file beside it, a downloaded file) reaches the players as WebVTT, made once by
// FFmpeg into the item's cache folder, cleaned and moved in time on the way out. A track
// is named by its position in the item's subtitle list; only that list decides which
// file is read, and a listed file is read only when its real path still lies in the
// library's folders.
//
// Owns: the extraction runs of embedded tracks (embedded_subs.h). External files are
// converted under the request, taking no FFmpeg slot and no place in the conversion
// queue: each request writes its own temporary file.
//
// Thread-safety: the handler may run on any thread at once; the extraction runs keep
// their own lock (see EmbeddedSubs). No lock is held while FFmpeg runs.
#pragma once

#include <string>

#include "devices/store.h"
#include "http/request.h"
#include "http/response.h"
#include "media/info.h"
#include "media/library.h"
#include "server/seams/downloaded_subtitles.h"
#include "server/seams/own_items.h"
#include "server/seams/settings.h"
#include "server/seams/subtitle_shifts.h"
#include "server/seams/subtitle_text.h"
#include "server/seams/tasks.h"
#include "server/subtitles/embedded_subs.h"

namespace vimbrel::server {

class Subtitles final : public SubtitleText {
 public:
  // What subtitle delivery reads of other parts; each must outlive it.
  struct Needs {
    std::string dataDir;  // "" keeps no cache: every answer is 500
    // The code page of subtitle files that are not Unicode, unless their language says
    // (the server's, set at its start before any request).
    const std::string& subCP;
    const DownloadedSubtitles& subtitles;  // the item's subtitle list
    const OwnItems& own;                   // which items are the private library's
    const ConfigSource& config;            // the pairing setting
    devices::Store& devices;               // the "auth" query's device
    const SubtitleShifts& shifts;          // the stored time shift of each track
    // The libraries, whose folders (and the downloaded files' folder) are the only
    // places a subtitle file is read from.
    const media::Library& main;
    const media::Library& priv;
    Tasks& tasks;       // where the extraction runs work
    ExtractTool& tool;  // the extraction runs' FFmpeg
  };
  explicit Subtitles(Needs needs);

  // GET /api/media/{id}/subs/{n}: track n as WebVTT; "offset" moves every cue earlier by
  // that many seconds, and a non-empty "raw" leaves the stored shift out.
  void handleSubs(http::Request& r, http::ResponseWriter& w, const media::Info& item);

  // Track n as the route answers it with raw=1 and no offset (the timing check's reads).
  Result<std::string> rawText(std::stop_token stop, const media::Info& item, int n) override;

  EmbeddedSubs& embedded() { return embedded_; }

 private:
  // The WebVTT file of text track n of `list` (made first when missing or older than its
  // source), before cleaning; else the message of the 500 answer, the failure logged.
  Result<std::string> vttOf(std::stop_token stop, const media::Info& item, const std::vector<media::Stream>& list,
                            int n);
  // Converts the external track into `dest` unless that is up to date.
  Result<void> convertExternal(std::stop_token stop, const media::Info& item, const media::Stream& s,
                               const std::string& dest, bool isPrivate) const;
  // Whether a real path lies in the item's library's folders and not in one it skips.
  bool insideFolders(const std::string& real, bool isPrivate) const;

  Needs needs_;
  EmbeddedSubs embedded_;
};

}  // namespace vimbrel::server
