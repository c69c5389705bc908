// Subtitle timing: the check that the subtitle files of the main library's items are in
// time with their videos, a pass the refresh runs last.
//
// Thread-safety: safe from any thread. The refresh calls it from a server task with no
// lock held. Refresh runs may overlap, so an implementation runs one pass at a time.
#pragma once

#include <stop_token>

#include "media/info.h"

namespace vimbrel::server {

class SubtitleTiming {
 public:
  virtual ~SubtitleTiming() = default;
  // The subtitle timing check over the main library; `stop` (the caller's task) ends it
  // early, keeping what was stored.
  virtual void checkLibrary(std::stop_token stop) = 0;
  // The same check over one item (a subtitle file was just downloaded for it); does
  // nothing while a pass runs (the next refresh measures the new file).
  virtual void checkItem(const media::Info& item, std::stop_token stop) = 0;
};

}  // namespace vimbrel::server
