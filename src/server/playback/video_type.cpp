/*
 * Tells a video's type from its leading bytes, for handleFile when the path gives no known type.
 */
#include "server/playback/video_type.h"

namespace vimbrel::server {

std::string_view videoTypeOf(std::string_view head) {
  if (head.size() >= 8 && head.substr(4, 4) == "ftyp") return "video/mp4";
  if (head.starts_with("\x1a\x45\xdf\xa3")) {
    // The document type is one of the EBML header's first elements.
    return head.substr(0, 64).find("webm") != std::string_view::npos ? "video/webm" : "video/x-matroska";
  }
  if (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "AVI ") return "video/x-msvideo";
  constexpr std::size_t kPacket = 188;
  // More than one packet is needed, so that offset 188 is checked too; a lone leading 0x47 proves
  // nothing. With 400 bytes, offsets 188 and 376 must both match.
  if (head.size() > kPacket && head[0] == 0x47) {
    bool synced = true;
    for (std::size_t at = kPacket; at < head.size() && synced; at += kPacket) synced = head[at] == 0x47;
    if (synced) return "video/mp2t";
  }
  return "application/octet-stream";
}

}  // namespace vimbrel::server
