// Keeping the private library's file names out of messages: FFmpeg's error output names
// its input, and such words are answered to clients and written to the log, which other
// viewers and the owner read. For a private item every name of its file becomes its ID.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "media/info.h"

namespace vimbrel::server {

// The names a message may give a file by: its full path, the path with
// "\" turned into "/", its file name and its file name without extension (the file name
// taken after the last "/" or "\"); each once, empty ones left out.
std::vector<std::string> namesOf(std::string_view path);

// `text` with every occurrence of any of `names` replaced by `id`, in one pass: at each
// place the longest name that matches there is taken, and the text put in is never
// searched again (so a short name, "1", cannot match inside an ID already written).
std::string replaceNames(std::string_view text, const std::vector<std::string>& names, std::string_view id);

// A message about an item as it may be answered or logged: trimmed of surrounding white
// space and, for an item of the private library, with every name of its file replaced by
// the item's ID.
std::string scrub(const media::Info& item, std::string_view message, bool isPrivate);

}  // namespace vimbrel::server
