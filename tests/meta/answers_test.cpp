// The readers of the answers that walk them by hand: the find answer of which only the
// first film's id counts.
#include <gtest/gtest.h>

#include <string>

#include "meta/answers.h"

namespace vimbrel::meta {
namespace {

TEST(FirstFilmID, OnlyAWholeIdOfTheFirstFilmCounts) {
  const struct {
    const char* body;
    std::int64_t id;
  } cases[] = {
      {R"({"movie_results":[{"id":194}],"tv_results":[]})", 194},
      {R"({"movie_results":[{"id":194,"title":5,"extra":{}}]})", 194},  // no other member spoils it
      {R"({"movie_results":[{"id":194},{"id":"x"}]})", 194},
      {R"({"movie_results":[{"id":999999999}]})", 999999999},
      {R"({"movie_results":[{"id":1000000000}]})", 0},
      {R"({"movie_results":[{"id":0}]})", 0},
      {R"({"movie_results":[{"id":-3}]})", 0},
      {R"({"movie_results":[{"id":194.0}]})", 0},
      {R"({"movie_results":[{"id":-0}]})", 0},
      {R"({"movie_results":[{"id":"194"}]})", 0},
      {R"({"movie_results":[{"id":18446744073709551615}]})", 0},
      {R"({"movie_results":[{"id":null}]})", 0},
      {R"({"movie_results":[{"title":"x"}]})", 0},
      {R"({"movie_results":[null,{"id":194}]})", 0},
      {R"({"movie_results":[]})", 0},
      {R"({"movie_results":{"id":194}})", 0},
      {R"({"movie_results":null})", 0},
      {R"({})", 0},
  };
  for (const auto& c : cases) {
    auto got = firstFilmID(c.body);
    ASSERT_TRUE(got) << c.body;
    EXPECT_EQ(*got, c.id) << c.body;
  }
  for (const char* bad : {"[1,2]", "\"x\"", "{\"movie_results\":", ""}) EXPECT_FALSE(firstFilmID(bad)) << bad;
}

}  // namespace
}  // namespace vimbrel::meta
