// Discovery's questions as the metadata store answers them, here for a server without a
// data folder, which has no store to ask.
#include "server/wishes/store_discovery.h"

#include <gtest/gtest.h>

namespace vimbrel::server {
namespace {

TEST(StoreDiscovery, WithoutAStoreEveryQuestionFailsAndNoTitleIsKnown) {
  StoreDiscovery d(nullptr);
  const auto failure = [](const auto& answer) { return answer ? std::string("an answer") : answer.error().message(); };
  const std::string failures[] = {
      failure(d.search("heat", "", "key")),
      failure(d.detail("movie", 949, "", "key")),
      failure(d.cert("movie", 949, "key")),
      failure(d.picture("w342", "/p.jpg")),
  };
  for (const std::string& message : failures) EXPECT_EQ(message, "discovery is not available");
  int visited = 0;
  d.idents([&](const std::string&, const meta::Ident&) { ++visited; });
  EXPECT_EQ(visited, 0);
  EXPECT_EQ(d.generation(), 0u);
}

}  // namespace
}  // namespace vimbrel::server
