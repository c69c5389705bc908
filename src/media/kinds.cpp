#include "media/kinds.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "base/text.h"

namespace vimbrel::media {

namespace {

constexpr std::array<std::string_view, 12> kVideoExt = {".mkv", ".mp4", ".m4v", ".mov", ".avi",  ".webm",
                                                        ".ts",  ".m2ts", ".wmv", ".flv", ".mpg", ".mpeg"};
constexpr std::array<std::string_view, 4> kSubExt = {".srt", ".ass", ".ssa", ".vtt"};
constexpr std::array<std::string_view, 31> kExtrasFolder = {
    "sample",         "samples",          "extras",         "extra",        "featurettes",   "featurette",
    "trailers",       "trailer",          "behind the scenes", "behindthescenes", "deleted scenes", "deletedscenes",
    "interviews",     "shorts",           "scenes",         "other",        "bonus",         "bonus features",
    "special features", "making of",      "the making of",  "clips",        "bloopers",      "gag reel",
    "promos",         "teasers",          "proof",          "proofs",       "sample clips",  "extras and bonus",
    "bts"};

template <std::size_t N>
bool inTable(const std::array<std::string_view, N>& table, std::string_view lowered) {
  return std::find(table.begin(), table.end(), lowered) != table.end();
}

RE2::Options quiet() {
  RE2::Options o;
  o.set_log_errors(false);
  return o;
}

struct ExtraPatterns {
  RE2 sampleName{R"re((?i)(^|[._ -])sample([._ -]|$))re", quiet()};
  RE2 extraSuffix{
      R"re((?i)(^|[._ -]+)(trailer|teaser|featurette|behindthescenes|deleted|interview|scene|clip|bloopers)( ?\d{1,2})?$)re",
      quiet()};
};

const ExtraPatterns& extraPatterns() {
  static const ExtraPatterns p;
  return p;
}

}  // namespace

std::string_view extOf(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

bool isVideoExt(std::string_view ext) { return ext.size() <= 5 && inTable(kVideoExt, text::asciiLower(ext)); }

bool isSubExt(std::string_view ext) { return ext.size() <= 4 && inTable(kSubExt, text::asciiLower(ext)); }

bool isExtrasFolder(std::string_view name) {
  return name.size() <= 17 && inTable(kExtrasFolder, text::asciiLower(name));
}

bool isExtraFile(std::string_view name) {
  const ExtraPatterns& p = extraPatterns();
  if (RE2::PartialMatch(name, p.sampleName)) return true;
  std::string_view stem = name.substr(0, name.size() - extOf(name).size());
  re2::StringPiece groups[3];
  if (!p.extraSuffix.Match(stem, 0, stem.size(), RE2::UNANCHORED, groups, 3)) return false;
  // The word decides by its first letter: RE2's case folding also lets in "ſ" for "s"
  // (and the Kelvin sign for "k"), so the matched text need not spell the word in ASCII.
  // trailer, teaser, featurette, behindthescenes and bloopers are always extras.
  const char first = groups[2].empty() ? '\0' : text::asciiLower(groups[2][0]);
  if (first == 't' || first == 'f' || first == 'b') return true;
  // "Film.Deleted" may well be a title; "Film - Deleted" is the extra's usual spelling.
  const std::string_view separators(groups[1].data() == nullptr ? "" : groups[1].data(), groups[1].size());
  return separators.find('-') != std::string_view::npos;
}

}  // namespace vimbrel::media
