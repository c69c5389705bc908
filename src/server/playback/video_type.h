// A video file's media type from its first bytes, for files whose name says nothing
// (no extension, or one no table knows).
#pragma once

#include <cstddef>
#include <string_view>

namespace vimbrel::server {

// How many first bytes videoTypeOf looks at: two MPEG-TS packets and the sync byte of
// a third.
inline constexpr std::size_t kVideoSignatureBytes = 2 * 188 + 1;

// "video/mp4" (an ISO box "ftyp" at 4), "video/webm" or "video/x-matroska" (an EBML
// header, 1A 45 DF A3, whose document type names "webm" or not), "video/mp2t" (the sync
// byte 0x47 at every 188 bytes the head holds, at least two of them), "video/x-msvideo"
// ("RIFF" and "AVI " at 8), else "application/octet-stream".
std::string_view videoTypeOf(std::string_view head);

}  // namespace vimbrel::server
