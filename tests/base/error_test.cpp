/*
 * Checks that an error carries a message, an optional cause and an optional detail, and that
 * copies keep all of this alive. Errors are compared by identity: a copy, or a version with detail
 * added, still counts as the same error, while a separate error with equal text does not. The
 * later tests send errors through fail() and Result, where that identity must survive so callers
 * can test for a known sentinel.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vimbrel {
namespace {

TEST(Error, KeepsMessageAndHasNoCauseOfItsOwn) {
  const Error e("disk full");
  EXPECT_EQ(e.message(), "disk full");
  EXPECT_EQ(e.cause(), nullptr);
}

TEST(Error, WrappingKeepsTheCause) {
  const Error root("disk full");
  const Error wrapped("save devices", root);
  EXPECT_EQ(wrapped.message(), "save devices");
  ASSERT_NE(wrapped.cause(), nullptr);
  EXPECT_EQ(wrapped.cause()->message(), "disk full");
  EXPECT_EQ(wrapped.cause()->cause(), nullptr);
}

// is() asks about identity along the chain, never about equal texts.
TEST(Error, IsFollowsTheChainByIdentity) {
  const Error root("not found");
  const Error sameText("not found");
  const Error middle("load config", root);
  const Error top("start", middle);
  const Error copyOfRoot = root;  // copies are the same error

  struct Case {
    const char* name;
    // References, so the errors declared above must outlive the table. The question has a
    // direction: the search starts at error and goes down its causes towards target, which is why
    // swapping a wrapper and its cause turns true into false.
    const Error& error;
    const Error& target;
    bool want;
  };
  const std::vector<Case> cases = {
      {"itself", root, root, true},
      {"its copy", root, copyOfRoot, true},
      {"copy asked about the original", copyOfRoot, root, true},
      {"equal text is another error", root, sameText, false},
      {"equal text the other way", sameText, root, false},
      {"direct cause", middle, root, true},
      {"cause two levels down", top, root, true},
      {"intermediate cause", top, middle, true},
      {"copy of the cause", top, copyOfRoot, true},
      {"equal text down the chain", top, sameText, false},
      {"a cause is not its wrapper", root, middle, false},
      {"nor its wrapper's wrapper", middle, top, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.is(c.target), c.want) << c.name;
  }
}

// Both originals are destroyed before the checks run, so the copy must keep the cause alive
// itself. A cause held as a bare pointer to root would dangle here.
TEST(Error, CopiesOutliveTheOriginal) {
  std::optional<Error> kept;
  {
    const Error root("gone");
    const Error wrapped("outer", root);
    kept.emplace(wrapped);
  }
  EXPECT_EQ(kept->message(), "outer");
  ASSERT_NE(kept->cause(), nullptr);
  EXPECT_EQ(kept->cause()->message(), "gone");
}

// Either return converts to Result<int>: a plain value is success, what fail() gives is failure.
// Zero counts as a failure too.
Result<int> parsePositive(int v) {
  if (v <= 0) return fail("not positive");
  return v;
}

TEST(Error, FailMakesAFailedResult) {
  const Result<int> good = parsePositive(3);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(*good, 3);

  const Result<int> bad = parsePositive(-1);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "not positive");
}

TEST(Error, FailWithAnExistingErrorKeepsItsIdentity) {
  const Error sentinel("busy");
  // The return type is spelled out so that what fail() gives becomes a Result<> inside the lambda,
  // as it would in an ordinary function.
  const auto f = [&]() -> Result<> { return fail(sentinel); };
  const Result<> r = f();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(sentinel));
}

}  // namespace
}  // namespace vimbrel

namespace vimbrel {
namespace {

// withDetail gives back a new error and leaves the sentinel untouched, so a shared sentinel can be
// reused. Wrapping does not lift the detail to the outer error's message; it is read from the
// cause.
TEST(ErrorDetail, KeepsTheMessageAndWhatTheErrorIs) {
  const Error sentinel("exit status 3");
  Error e = sentinel.withDetail("last bytes");
  EXPECT_EQ(e.message(), "exit status 3");
  EXPECT_EQ(e.detail(), "last bytes");
  EXPECT_TRUE(e.is(sentinel));
  EXPECT_EQ(sentinel.detail(), "");
  Error wrapped("run: exit status 3", e);
  EXPECT_TRUE(wrapped.is(sentinel));
  EXPECT_EQ(wrapped.cause()->detail(), "last bytes");
}

}  // namespace
}  // namespace vimbrel
