// Helpers shared by the file-name parser's tests: a readable form of a Naming, a field by
// field comparison that names the input and the field that differed, and a UTF-8 check.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "media/names.h"
#include "support/shown.h"

namespace vimbrel::media::testing {

using vimbrel::testing::shown;

inline std::string describe(const Naming& n) {
  std::ostringstream o;
  o << "{Title " << shown(n.Title) << ", Year " << n.Year << ", Show " << shown(n.Show) << ", Season "
    << n.Season << ", Episode " << n.Episode << ", EpisodeEnd " << n.EpisodeEnd << ", Aired " << shown(n.Aired)
    << ", Edition " << shown(n.Edition) << ", Home " << (n.Home ? "true" : "false") << "}";
  return o.str();
}

// Every field is compared on its own, so one failure names exactly what was read wrong.
inline void expectNaming(std::string_view path, std::string_view root, const Naming& want) {
  Naming got;
  parseName(got, path, root);
  const std::string where = "path " + shown(path) + (root.empty() ? "" : " root " + shown(root)) +
                            "\n  got  " + describe(got) + "\n  want " + describe(want);
  EXPECT_EQ(got.Title, want.Title) << "Title of " << where;
  EXPECT_EQ(got.Year, want.Year) << "Year of " << where;
  EXPECT_EQ(got.Show, want.Show) << "Show of " << where;
  EXPECT_EQ(got.Season, want.Season) << "Season of " << where;
  EXPECT_EQ(got.Episode, want.Episode) << "Episode of " << where;
  EXPECT_EQ(got.EpisodeEnd, want.EpisodeEnd) << "EpisodeEnd of " << where;
  EXPECT_EQ(got.Aired, want.Aired) << "Aired of " << where;
  EXPECT_EQ(got.Edition, want.Edition) << "Edition of " << where;
  EXPECT_EQ(got.Home, want.Home) << "Home of " << where;
}

// One row of a parseName table.
struct NameCase {
  const char* path;
  Naming want;
  const char* root = "";
};

inline void PrintTo(const NameCase& c, std::ostream* os) { *os << shown(c.path); }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
      cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += len;
  }
  return true;
}

inline Token tok(std::string raw, std::string core) { return Token{std::move(raw), std::move(core)}; }

// The tokens of a name as the film-title steps see them.
inline std::vector<Token> tokensOf(std::string_view name) { return stripGroup(tokenize(normalize(name))).tokens; }

}  // namespace vimbrel::media::testing
