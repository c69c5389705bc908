/*
 * Holds the regular expressions that the name readers share, together with the one function that
 * runs them and hands back groups. The set is built once, on the first call to patterns, and is
 * read-only from then on. Since find searches unanchored, a pattern that must cover the whole text
 * carries its own ^ and $. Group numbers are part of the contract with the callers: adding a
 * capturing group to an expression shifts the ones after it.
 */
#include "media/names_internal.h"

namespace vimbrel::media::detail {

namespace {

// Top-level domains as one non-capturing group, pasted between raw string pieces by literal
// concatenation; a capturing group here would shift group numbers. Only siteWWW and siteBracket
// use it, while siteDash spells out a shorter list.
#define VIMBREL_TLDS                                                                                              \
  "(?:com|net|org|info|tv|me|cc|to|io|co|ws|bz|biz|xyz|club|site|eu|ru|pw|in|vip|top|ag|is|nu|cx|sx|lol|fun|one|" \
  "cz|uk|de|fr|il|app|pro|link|click|download|win|online|store|tech|space|live|world|network|today|bid|stream|"    \
  "best|name|mobi|us|ca|nl|se|fi|pl|es|it|ch|at|be|kr|jp|cn|ir|ua|gr|ro|hu|bg|tr|br|mx|za|nz|au|sk|lt|lv|ee|si|"  \
  "hr|rs|ac|ph|ms|tk|ml|ga|cf|gq)"

// Keeps RE2 from logging errors, so an expression that fails to compile shows up only as one that
// does not match.
RE2::Options quiet() {
  RE2::Options o;
  o.set_log_errors(false);
  return o;
}

}  // namespace

// Expressions without (?i), such as res, audio, crc and partEnd, expect lower-case input. RE2 has
// no lookbehind, so episode forms such as sxe consume the character in front and capture the
// marker itself as group 1: in "Show s02e05", group 1 is "s02e05", group 2 "02" and group 3 "05".
// The bare three-digit form in see splits "412" into 4 and 12. Of the site forms, siteBracket
// needs both brackets, siteWWW takes them as optional, and siteDash needs white space on both
// sides of the dash.
Patterns::Patterns()
    : siteWWW(R"re((?i)^\s*[\[(]?\s*www\.[a-z0-9-]+(?:\.[a-z0-9-]+)*?\.)re" VIMBREL_TLDS R"re(\b\s*[\])]?[\s._~:–—-]*)re",
              quiet()),
      siteBracket(R"re((?i)^\s*[\[(]\s*[a-z0-9-]+(?:\.[a-z0-9-]+)*?\.)re" VIMBREL_TLDS R"re(\b\s*[\])][\s._~:–—-]*)re",
                  quiet()),
      siteDash(R"re((?i)^[a-z0-9-]+(?:\.[a-z0-9-]+)*?\.(?:com|net|org|info|biz|tv|cc|ws|io|xyz|club|site|vip|top|click|download|link|pw|lol|online|live|ru)\s+[-–—~]\s+)re",
               quiet()),
      braceID(R"re((?i)\{(?:imdb|tmdb|tvdb)-[^}]*\})re", quiet()),
      braceEd(R"re((?i)\{edition-([^}]*)\})re", quiet()),
      brOpen(R"re((\S)\[)re", quiet()),
      brClose(R"re(\](\S))re", quiet()),
      yearParen(R"re((\S)\(((?:18|19|20)\d{2})\))re", quiet()),
      h26x(R"re((?i)\bH[. ]?26([45])\b)re", quiet()),
      audioCh(R"re(\b([1-9])\.([01])\b)re", quiet()),
      res(R"re(^(?:\d{3,4}[pi]|\d{3,4}x\d{3,4})$)re", quiet()),
      audio(R"re(^(?:ddp|dts|aac|eac3|ac3|truehd|flac|opus|lpcm|mp3|atmos|dd)[0-9.+]*$)re", quiet()),
      chan(R"re(^(?:[1-9]\.[01]|\d{1,2}ch)$)re", quiet()),
      crc(R"re(^[0-9a-f]{8}$)re", quiet()),
      partEnd(R"re(^(?:cd|disc|disk|dvd|pt|part)[ ._-]?\d{1,2}$)re", quiet()),
      articleTail(R"re((?i)^(.+?),\s*(the|a|an)$)re", quiet()),
      genericTitle(
          R"re((?i)^(?:movie|film|video|main|feature|full|title|content|untitled|clip|playback|stream|vts|index|new)[ _-]?\d{0,2}$)re",
          quiet()),
      hex(R"re((?i)^(?:[0-9a-f]{8,}|[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})$)re", quiet()),
      seasonDir(R"re((?i)^(?:season|series|saison|staffel|temporada|stagione|s|עונה)[ ._-]*(\d{1,3})(?:$|[ ._(\[-].*)$)re",
                quiet()),
      specialDir(R"re((?i)^(?:specials?|season[ ._-]*0+|s0+|extras?|ספיישלים|ספיישל)$)re", quiet()),
      genericDir(
          R"re((?i)^(?:(?:cd|disc|disk|dvd|part|pt)[ ._-]?\d{1,2}|\d{3,4}[pi]|\d{3}(?:gopro|media|andro|canon|nikon|msdcf)\w*|[a-z]:)$)re",
          quiet()),
      seasonWord(R"re(^s(\d{1,2})$)re", quiet()),
      seasonTok(R"re((?i)^(?:s\d{1,2}(?:-s?\d{1,2})?|seasons?|series|complete|saison|staffel|temporada|עונה|עונות)$)re",
                quiet()),
      homeZoom(R"re((?i)^GMT((?:19|20)\d{2})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})_Recording.*$)re", quiet()),
      homeDate(
          R"re((?i)^(?:(whatsapp[ _]video|screen[ _]?recording|screenrecording|vid|video|mov|pxl|img|wp|cam|signal|rec|capture|zoom)[-_ ]+)?((?:19|20)\d{2})[-_.]?(0[1-9]|1[0-2])[-_.]?(0[1-9]|[12]\d|3[01])(?:[-_ ]+(?:at[ ]+)?(\d{2})[-_.]?(\d{2})[-_.]?(\d{2})\d{0,3})?(?:[-_ ]*\(\d+\))?$)re",
          quiet()),
      homeText(R"re(^((?:19|20)\d{2})[-_. ](0[1-9]|1[0-2])[-_. ](0[1-9]|[12]\d|3[01])[-_ ]+(.+)$)re", quiet()),
      homeSeq(
          R"re((?i)^(?:img|mvi|mov|dsc|dscn|dji|gopr|gp|gh\d\d|gx\d\d|gl\d\d|clip|mah|sam|cimg|pict|vid|video)[-_ ]?(\d{1,8})(?:[-_ ]?\(?\d{1,3}\)?)?$)re",
          quiet()),
      homeZoomN(R"re((?i)^zoom[-_ ]?(\d*)$)re", quiet()),
      homeHash(R"re((?i)^(?:[0-9a-f]{8,}|[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}|[a-z0-9]{24,})$)re",
               quiet()),
      sxe(R"re((?i)(?:^|[^a-z0-9])(s(\d{1,3})[ ]?e(\d{1,4})))re", quiet()),
      seasEp(
          R"re((?i)(?:^|[^a-z0-9])((?:season|series|saison|staffel|temporada)[ ]*(\d{1,3})[ ,.:-]*(?:episode|ep|e)[ .]*(\d{1,4})))re",
          quiet()),
      nxm(R"re((?i)(?:^|[^a-z0-9])((\d{1,2})x(\d{2,3})))re", quiet()),
      hebSE(R"re((?:^|[^\p{L}\p{N}])(עונה[ ]*(\d{1,3})[ ,.:-]*פרק[ ]*(\d{1,4})))re", quiet()),
      daily(R"re((?:^|[^0-9])((?:19|20)\d{2}) (0[1-9]|1[0-2]) (0[1-9]|[12]\d|3[01])(?:[^0-9]|$))re", quiet()),
      dailyD(R"re((?:^|[^0-9])((?:19|20)\d{2})-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])(?:[^0-9]|$))re", quiet()),
      epWord(R"re((?i)(?:^|[^a-z0-9])((?:episode|ep)[ .]?(\d{1,4}))(?:[^a-z0-9]|$))re", quiet()),
      epBare(R"re((?i)(?:^|[^a-z0-9])(e(\d{1,3}))(?:[^a-z0-9]|$))re", quiet()),
      hebEp(R"re((?:^|[^\p{L}\p{N}])(פרק[ ]*(\d{1,4}))(?:[^\p{L}\p{N}]|$))re", quiet()),
      abs(R"re((?i)(?:^|\s)(-\s+(\d{1,4})(v\d)?)(?:\s|$|\[|\())re", quiet()),
      see(R"re((?:^|\s)(\d)(\d{2})(?:\s|$))re", quiet()),
      leadNum(R"re(^(\d{1,3})(?:[ ]*[-.)][ ]*|[ ]+|$))re", quiet()) {}

#undef VIMBREL_TLDS

// A function-local static is initialised once even when several threads arrive together, and the
// compile cost falls on the first caller.
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Here n counts the whole match as group 0, so reading groups 1 and 2 takes n = 3 and room for
// three views. On failure groups is left untouched.
bool find(const RE2& re, std::string_view text, std::string_view* groups, int n) {
  re2::StringPiece sp[12];
  if (n > 12) n = 12;
  if (!re.Match(text, 0, text.size(), RE2::UNANCHORED, sp, n)) return false;
  for (int k = 0; k < n; ++k) {
    // A group that took no part in the match has a null pointer and becomes an empty view. The
    // others point into text and live no longer than it does.
    groups[k] = sp[k].data() == nullptr ? std::string_view() : std::string_view(sp[k].data(), sp[k].size());
  }
  return true;
}

}  // namespace vimbrel::media::detail
