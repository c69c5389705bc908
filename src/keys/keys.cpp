#include "keys/keys.h"

#ifndef VIMBREL_KEY_TMDB_A
#define VIMBREL_KEY_TMDB_A ""
#endif
#ifndef VIMBREL_KEY_TMDB_B
#define VIMBREL_KEY_TMDB_B ""
#endif
#ifndef VIMBREL_KEY_YOUTUBE_A
#define VIMBREL_KEY_YOUTUBE_A ""
#endif
#ifndef VIMBREL_KEY_YOUTUBE_B
#define VIMBREL_KEY_YOUTUBE_B ""
#endif
#ifndef VIMBREL_KEY_SUBDL_A
#define VIMBREL_KEY_SUBDL_A ""
#endif
#ifndef VIMBREL_KEY_SUBDL_B
#define VIMBREL_KEY_SUBDL_B ""
#endif
#ifndef VIMBREL_KEY_OPENSUBTITLES_A
#define VIMBREL_KEY_OPENSUBTITLES_A ""
#endif
#ifndef VIMBREL_KEY_OPENSUBTITLES_B
#define VIMBREL_KEY_OPENSUBTITLES_B ""
#endif
#ifndef VIMBREL_KEY_TRAKT_A
#define VIMBREL_KEY_TRAKT_A ""
#endif
#ifndef VIMBREL_KEY_TRAKT_B
#define VIMBREL_KEY_TRAKT_B ""
#endif
#ifndef VIMBREL_UPDATE_FEED
#define VIMBREL_UPDATE_FEED ""
#endif
#ifndef VIMBREL_UPDATE_KEY
#define VIMBREL_UPDATE_KEY ""
#endif

namespace vimbrel::keys {

namespace {

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool decodeHex(std::string_view text, std::string& out) {
  if (text.size() % 2 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = nibble(text[i]);
    int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return true;
}

}  // namespace

std::string unmask(std::string_view a, std::string_view b) {
  std::string x, y;
  if (!decodeHex(a, x) || !decodeHex(b, y) || x.empty() || x.size() != y.size()) return {};
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<char>(x[i] ^ y[i]);
  return x;
}

const std::string& TMDB() {
  static const std::string k = unmask(VIMBREL_KEY_TMDB_A, VIMBREL_KEY_TMDB_B);
  return k;
}
const std::string& YouTube() {
  static const std::string k = unmask(VIMBREL_KEY_YOUTUBE_A, VIMBREL_KEY_YOUTUBE_B);
  return k;
}
const std::string& SubDL() {
  static const std::string k = unmask(VIMBREL_KEY_SUBDL_A, VIMBREL_KEY_SUBDL_B);
  return k;
}
const std::string& OpenSubtitles() {
  static const std::string k = unmask(VIMBREL_KEY_OPENSUBTITLES_A, VIMBREL_KEY_OPENSUBTITLES_B);
  return k;
}
const std::string& Trakt() {
  static const std::string k = unmask(VIMBREL_KEY_TRAKT_A, VIMBREL_KEY_TRAKT_B);
  return k;
}
const std::string& UpdateFeed() {
  static const std::string v = VIMBREL_UPDATE_FEED;
  return v;
}
const std::string& UpdateKey() {
  static const std::string v = VIMBREL_UPDATE_KEY;
  return v;
}

}  // namespace vimbrel::keys
