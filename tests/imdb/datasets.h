// Dataset files made by the tests: tab-separated lines, gzip-compressed in memory.
#pragma once

#include <zlib.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace vimbrel::imdb::testdata {

// `plain` as one gzip member.
inline std::string gzip(std::string_view plain, int level = 6) {
  // Zeroed allocator fields make zlib use its own malloc and free.
  z_stream zs{};
  // Adding 16 to the window bits asks for a gzip header and trailer instead of zlib's own
  // wrapping.
  if (deflateInit2(&zs, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  // One deflate call has to finish the whole stream, so the buffer starts at zlib's worst-case
  // size plus some slack; line data then shrinks it to total_out.
  std::string out(deflateBound(&zs, plain.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Lines joined with line feeds, each ended by one.
inline std::string lines(const std::vector<std::string>& ls) {
  std::string out;
  for (const auto& l : ls) {
    out += l;
    out += '\n';
  }
  return out;
}

inline const char* const episodeHeader = "tconst\tparentTconst\tseasonNumber\tepisodeNumber";
inline const char* const ratingsHeader = "tconst\taverageRating\tnumVotes";
inline const char* const basicsHeader =
    "tconst\ttitleType\tprimaryTitle\toriginalTitle\tisAdult\tstartYear\tendYear\truntimeMinutes\tgenres";

// The rating is passed as text, not as a number, so a test can choose its exact spelling, such as
// "8" or "7.25".
inline std::string ratingLine(const std::string& id, std::string_view rating, long votes) {
  return id + "\t" + std::string(rating) + "\t" + std::to_string(votes);
}
// Nine columns with the genres last, so cutting a line at its last tab removes the genres and
// nothing else.
inline std::string basicsLine(const std::string& id, std::string_view type, std::string_view genres) {
  return id + "\t" + std::string(type) + "\tName\tName\t0\t2000\t\\N\t100\t" + std::string(genres);
}
inline std::string episodeLine(const std::string& id, const std::string& series, std::string_view season,
                               std::string_view episode) {
  return id + "\t" + series + "\t" + std::string(season) + "\t" + std::string(episode);
}

}  // namespace vimbrel::imdb::testdata
