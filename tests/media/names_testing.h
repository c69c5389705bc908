// Helpers shared by the file-name parser's tests: a readable form of a Naming, a field by
// field comparison that names the input and the field that differed, and the UTF-8 check.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>

#include "base/text.h"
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

using text::validUtf8;

inline Token tok(std::string raw, std::string core) { return Token{std::move(raw), std::move(core)}; }

// The tokens of a name as the film-title steps see them.
inline std::vector<Token> tokensOf(std::string_view name) { return stripGroup(tokenize(normalize(name))).tokens; }

}  // namespace vimbrel::media::testing
