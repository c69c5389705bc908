/*
 * Turns string macros set at build time into the values the program asks for at run time. Each
 * service key comes from a pair of macros that unmask joins, while the update feed and its key are
 * taken as they are. A macro the build leaves undefined falls back to the default here, so the
 * file compiles without any of them. The accessors hand out references to function-local statics,
 * which stay valid until the statics are destroyed at exit.
 */
#include "keys/keys.h"

#include "base/text.h"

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

std::string unmask(std::string_view a, std::string_view b) {
  const auto x = text::fromHex(a);
  const auto y = text::fromHex(b);
  if (!x || !y || x->empty() || x->size() != y->size()) return {};
  std::string out = *x;
  // The length check above keeps the index inside both strings. As an example, "41" and "03"
  // decode to 0x41 and 0x03 and give 0x42, the letter B.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ (*y)[i]);
  return out;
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
