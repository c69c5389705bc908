// Stand-ins until the answers' readers are built.
#include "meta/answers.h"

namespace vimbrel::meta {
// The readers here consume nothing and leave the target as the caller passed it, so a freshly
// built answer keeps its defaults and no parse error starts here.
void fromJson(json::Reader&, TmdbHit&) {}
void fromJson(json::Reader&, TmdbHits&) {}
void fromJson(json::Reader&, TmdbShow&) {}
void fromJson(json::Reader&, TmdbShows&) {}
void fromJson(json::Reader&, TmdbVideo&) {}
void fromJson(json::Reader&, TmdbImage&) {}
void fromJson(json::Reader&, TmdbImages&) {}
void fromJson(json::Reader&, TmdbReleaseDate&) {}
void fromJson(json::Reader&, TmdbReleaseCountry&) {}
void fromJson(json::Reader&, TmdbReleases&) {}
void fromJson(json::Reader&, TmdbRating&) {}
void fromJson(json::Reader&, TmdbRatings&) {}
void fromJson(json::Reader&, TmdbCast&) {}
void fromJson(json::Reader&, TmdbCrew&) {}
void fromJson(json::Reader&, TmdbMovie&) {}
void fromJson(json::Reader&, TmdbTV&) {}
// Overload resolution picks a reader by the target's type, so each of these types needs its own
// definition, even with an empty body.
void fromJson(json::Reader&, TvEpisode&) {}
void fromJson(json::Reader&, TvCast&) {}
void fromJson(json::Reader&, TvShow&) {}
void fromJson(json::Reader&, TvHit&) {}
void fromJson(json::Reader&, TvPicture&) {}
}  // namespace vimbrel::meta
