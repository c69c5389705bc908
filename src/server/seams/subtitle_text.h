// Subtitle text: a subtitle track of an item as the subtitle route answers it with its
// own timing (no offset, no stored shift), for the parts that read the cues themselves.
//
// Thread-safety: safe from any thread; the caller holds no lock.
#pragma once

#include <stop_token>
#include <string>

#include "base/error.h"
#include "media/info.h"

namespace vimbrel::server {

class SubtitleText {
 public:
  virtual ~SubtitleText() = default;
  // Track n of the item's subtitle list as cleaned WebVTT; an error wherever the route
  // would not answer 200 (no such text track, a failed conversion, which is logged).
  virtual Result<std::string> rawText(std::stop_token stop, const media::Info& item, int n) = 0;
};

}  // namespace vimbrel::server
