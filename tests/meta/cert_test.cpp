// Certifications: the label tables per country, the order of countries, the film and
// series readers, Cert and ArtOf over the records, and the background top-up against a
// loopback film database.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "support/log_capture.h"
#include "meta/store.h"
#include "support/temp_dir.h"
#include "support/fake_service.h"

namespace vimbrel::meta {
namespace {

using Labels = std::map<std::string, std::vector<std::string>>;

TEST(AgeOfLabel, ReadsEachCountrysTableThenTheDigits) {
  struct Case {
    const char* country;
    const char* label;
    std::optional<int> age;
  };
  const Case cases[] = {
      // The US table, written any way round.
      {"US", "PG-13", 13}, {"US", " pg-13 ", 13}, {"US", "TV-Y7-FV", 7}, {"US", "NC-17", 18}, {"US", "TV-MA", 17},
      {"US", "G", 0}, {"US", "tv-14", 14},
      // US labels not in the table are not found, digits or not.
      {"US", "NR", std::nullopt}, {"US", "UNRATED", std::nullopt}, {"US", "13", std::nullopt},
      {"US", "M", std::nullopt},
      // Named labels of the other countries.
      {"GB", "12A", 12}, {"GB", "U", 0}, {"GB", "R18", 18}, {"GB", "PG", 7},
      {"FR", "TOUS PUBLICS", 0}, {"FR", "tous publics", 0}, {"FR", "TP", 0},
      {"AU", "MA 15+", 15}, {"AU", "M", 15}, {"AU", "X18+", 18}, {"AU", "E", 0},
      {"CA", "R", 18}, {"CA", "C8", 8}, {"CA", "14A", 14}, {"CA", "A", 18},
      {"NL", "AL", 0}, {"ES", "APTA", 0}, {"ES", "X", 18}, {"BR", "LIVRE", 0}, {"IL", "all", 0},
      // A label named for one country means nothing elsewhere: read by its digits.
      {"DE", "PG", std::nullopt}, {"FR", "U", 0}, {"NL", "U", std::nullopt}, {"GB", "R", std::nullopt},
      // Digits: one or two, at most 21.
      {"DE", "FSK 16", 16}, {"DE", "16+", 16}, {"DE", "0", 0}, {"KR", "K-7", 7}, {"DE", "21", 21},
      {"DE", "15/18", std::nullopt}, {"DE", "100", std::nullopt}, {"DE", "22", std::nullopt},
      {"DE", "-", std::nullopt}, {"DE", "", std::nullopt}, {"DE", "   ", std::nullopt}, {"FR", "\t", std::nullopt},
      // Other scripts: their own digits are not 0 to 9, their letters match no table.
      {"DE", "\u0661\u0666", std::nullopt}, {"RU", "\u0424\u0421\u041a 16", 16}, {"IL", "\u05d4\u05db\u05dc", std::nullopt},
      {"JP", "\uff11\uff12", std::nullopt}, {"US", "\u0420G-13", std::nullopt},
      // Bytes that are not UTF-8 at all.
      {"DE", "\xff\xfe", std::nullopt}, {"DE", "\xc3\x28" "12", 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ageOfLabel(c.country, c.label), c.age) << c.country << " " << c.label;
  }
}

TEST(CertFrom, TheUSAsWrittenElseTheFirstUsableCountryInOrder) {
  struct Case {
    const char* name;
    Labels labels;
    Certification want;
  };
  const Case cases[] = {
      {"US first usable label, trimmed and upper-cased", {{"US", {"NR", " pg-13 "}}, {"GB", {"15"}}}, {"PG-13", 13}},
      {"US unusable, GB next", {{"US", {"NR"}}, {"GB", {"12A"}}}, {"12+", 12}},
      {"DE 0 is All", {{"DE", {"0"}}}, {"All", 0}},
      {"DE 16", {{"DE", {"16"}}}, {"16+", 16}},
      {"GB before DE", {{"DE", {"6"}}, {"GB", {"18"}}}, {"18+", 18}},
      {"DE before FR", {{"FR", {"U"}}, {"DE", {"12"}}}, {"12+", 12}},
      {"FR before IL before AU", {{"AU", {"M"}}, {"IL", {"ALL"}}, {"FR", {"12"}}}, {"12+", 12}},
      {"IL before AU", {{"AU", {"M"}}, {"IL", {"16"}}}, {"16+", 16}},
      {"AU before CA", {{"CA", {"R"}}, {"AU", {"MA 15+"}}}, {"15+", 15}},
      {"CA R", {{"CA", {"R"}}}, {"18+", 18}},
      {"CA before NL before ES before BR", {{"BR", {"L"}}, {"ES", {"X"}}, {"NL", {"AL"}}}, {"All", 0}},
      {"ES before BR", {{"BR", {"L"}}, {"ES", {"X"}}}, {"18+", 18}},
      {"an unusable label of a country is passed over", {{"GB", {"NR", "15"}}}, {"15+", 15}},
      {"only countries outside the list", {{"JP", {"PG12"}}, {"KR", {"15"}}, {"XX", {"12"}}}, {"", 0}},
      {"a lower-case code is not the country", {{"us", {"PG"}}, {"gb", {"15"}}}, {"", 0}},
      {"nothing at all", {}, {"", 0}},
      {"empty lists", {{"US", {}}, {"GB", {}}}, {"", 0}},
  };
  for (const Case& c : cases) {
    const Certification got = certFrom(c.labels);
    EXPECT_EQ(got.label, c.want.label) << c.name;
    EXPECT_EQ(got.age, c.want.age) << c.name;
  }
}

TmdbReleaseCountry country(std::string code, std::vector<TmdbReleaseDate> dates) {
  return TmdbReleaseCountry{std::move(code), std::move(dates)};
}

TEST(CertOfFilm, TheatricalFirstWithinACountryButNotAcrossCountries) {
  struct Case {
    const char* name;
    TmdbReleases releases;
    Certification want;
  };
  const Case cases[] = {
      {"US blank and PG-13, GB 15",
       {{country("US", {{"", 1}, {"PG-13", 3}}), country("GB", {{"15", 3}})}},
       {"PG-13", 13}},
      {"US NR only, GB 12A", {{country("US", {{"NR", 3}}), country("GB", {{"12A", 3}})}}, {"12+", 12}},
      {"GB television 12 listed before theatrical 15", {{country("GB", {{"12", 4}, {"15", 3}})}}, {"15+", 15}},
      {"a theatrical label of a later country does not beat an earlier country",
       {{country("DE", {{"18", 3}}), country("GB", {{"12", 5}})}},
       {"12+", 12}},
      {"two entries for one country make one list", {{country("GB", {{"NR", 3}}), country("GB", {{"18", 4}})}},
       {"18+", 18}},
      {"FR TOUS PUBLICS", {{country("FR", {{"TOUS PUBLICS", 3}})}}, {"All", 0}},
      {"AU MA 15+", {{country("AU", {{"MA 15+", 3}})}}, {"15+", 15}},
      {"JP only", {{country("JP", {{"G", 3}, {"PG12", 4}})}}, {"", 0}},
      {"only empty labels", {{country("US", {{"", 3}, {"", 1}})}}, {"", 0}},
  };
  for (const Case& c : cases) {
    const Certification got = cert(c.releases);
    EXPECT_EQ(got.label, c.want.label) << c.name;
    EXPECT_EQ(got.age, c.want.age) << c.name;
  }
}

TEST(CertOfSeries, RatingsInTheirOrderEmptyOnesSkipped) {
  EXPECT_EQ(cert(TmdbRatings{{{"GB", "15"}, {"US", "TV-MA"}}}).label, "TV-MA");
  EXPECT_EQ(cert(TmdbRatings{{{"US", "tv-ma"}}}).age, 17);
  EXPECT_EQ(cert(TmdbRatings{{{"US", ""}, {"US", "NR"}, {"DE", "12"}}}).label, "12+");
  EXPECT_EQ(cert(TmdbRatings{{{"JP", "R15+"}}}).label, "");
  EXPECT_EQ(cert(TmdbRatings{}).label, "");
}

class StoreCerts : public ::testing::Test {
 protected:
  testing::TempDir dir;
  Store store{dir / "meta.json", dir / "art"};
};

TEST_F(StoreCerts, CertOnlyForAStandingRecordWithALabel) {
  Meta labelled;
  labelled.cert = "PG-13";
  labelled.age = 13;
  Meta missing = labelled;
  missing.missing = true;
  Meta unlabelled;
  unlabelled.age = 0;
  Meta all;
  all.cert = "All";
  store.items = {{"movie:a:1", labelled}, {"movie:b:1", missing}, {"movie:c:1", unlabelled}, {"show:d", all}};

  auto a = store.Cert("movie:a:1");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->label, "PG-13");
  EXPECT_EQ(a->age, 13);
  EXPECT_FALSE(store.Cert("movie:b:1")) << "a missing record";
  EXPECT_FALSE(store.Cert("movie:c:1")) << "no label";
  EXPECT_FALSE(store.Cert("movie:none:1")) << "no record";
  auto d = store.Cert("show:d");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->age, 0);
}

TEST_F(StoreCerts, ArtOfVisitsStandingRecordsWithEveryArtName) {
  Meta m;
  m.cert = "12+";
  m.age = 12;
  m.poster = "p.jpg";
  m.logo = "l.png";
  m.cast = {{"A", "a", "c1.jpg"}, {"B", "b", ""}, {"C", "c", "c3.jpg"}};
  Meta gone = m;
  gone.missing = true;
  store.items = {{"movie:a:1", m}, {"movie:gone:1", gone}};

  std::vector<std::string> seen;
  store.ArtOf([&](const std::string& key, const std::string& label, int age, const std::vector<std::string>& art) {
    seen.push_back(key);
    EXPECT_EQ(label, "12+");
    EXPECT_EQ(age, 12);
    EXPECT_EQ(art, (std::vector<std::string>{"p.jpg", "", "", "l.png", "c1.jpg", "", "c3.jpg"}));
  });
  EXPECT_EQ(seen, std::vector<std::string>{"movie:a:1"});
}

TEST_F(StoreCerts, TopUpAsksNothingWithoutAKeyOrRoomOrDuringASync) {
  auto db = testing::FakeService::start();
  store.bases.TMDB = db->base() + "/3";
  store.pause = [](std::chrono::milliseconds) {};
  Meta film;
  film.source = "tmdb";
  film.tmdb = 949;
  store.items = {{"movie:heat:1995", film}};

  EXPECT_EQ(store.TopUpCerts("", 20), 0);
  EXPECT_EQ(store.TopUpCerts("k1", 0), 0);
  EXPECT_EQ(store.TopUpCerts("k1", -3), 0);
  store.syncing = true;
  EXPECT_EQ(store.TopUpCerts("k1", 20), 0);
  store.syncing = false;
  store.toppingUp = true;  // another run holds the flag
  EXPECT_EQ(store.TopUpCerts("k1", 20), 0);
  EXPECT_TRUE(store.toppingUp.load()) << "a refused run leaves another run's flag alone";
  EXPECT_TRUE(db->log().empty());
  EXPECT_EQ(store.items.at("movie:heat:1995").certAt, 0);
}

}  // namespace
}  // namespace vimbrel::meta
