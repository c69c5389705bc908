/*
 * Sends tables of requests through the localOnly, localUpload and atHome wrappers and compares
 * each answer with an expected refusal text. A row holds a request spec, a mark to set on the
 * request and the refusal, and an empty refusal means the wrapped route has to run. check walks
 * the table and runMarked builds and sends one request. One bool, shared by reference between the
 * wrapped handler and check, tells whether the route was entered. passedOn and notFromOurPage are
 * also called directly, without a handler around them.
 */
#include "server/front/owner.h"

#include <gtest/gtest.h>

#include "devices/device.h"
#include "server/front/marks.h"
#include "support/http_testing.h"

namespace vimbrel::server {
namespace {

using testing::RequestSpec;

// none and notOutside are kept apart because a missing outside mark and one set to false are
// different states of the request, and both must be accepted as not from outside.
enum class Mark { none, outside, notOutside, guest };

// The refusal is written without its line end: check adds the "\n" when it compares the body.
struct Case {
  std::string name;
  RequestSpec spec;
  Mark mark;
  std::string refusal;  // "" when the route runs
};

// Marks are set after makeRequest and before h runs, since the wrapper decides while h is running.
// With Mark::none the request goes in exactly as the spec describes it.
testing::Recorder runMarked(const http::Handler& h, const Case& c, bool& reached) {
  http::Request req = testing::makeRequest(c.spec);
  if (c.mark == Mark::outside) req.setMark(outsideKey, true);
  if (c.mark == Mark::notOutside) req.setMark(outsideKey, false);
  // The guest mark holds a device record, where the outside mark holds a plain bool.
  if (c.mark == Mark::guest) req.setMark(guestKey, devices::PairedDevice{.name = "phone", .guest = true});
  testing::Recorder rec;
  // The flag is shared by all rows, so it is cleared before each call. Otherwise a row that ran
  // the route would leave it true and the next refused row would seem to have run too.
  reached = false;
  h(req, rec);
  return rec;
}

void check(const http::Handler& h, const std::vector<Case>& cases, bool& reached, const std::string& wrapper) {
  for (const auto& c : cases) {
    std::string what = wrapper + ": " + c.name;
    auto rec = runMarked(h, c, reached);
    // Holds in both directions: an accepted row must enter the route, and a refused row must not,
    // even if its status and body look right.
    EXPECT_EQ(reached, c.refusal.empty()) << what;
    if (c.refusal.empty()) {
      EXPECT_EQ(rec.body(), "ok") << what;
      continue;
    }
    // A refusal is plain text with status 403. For kSite, for example, the body is "not available
    // from another site" and a line end.
    EXPECT_EQ(rec.status(), 403) << what;
    EXPECT_EQ(rec.body(), c.refusal + "\n") << what;
    EXPECT_EQ(rec.sentHeader("Content-Type"), "text/plain; charset=utf-8") << what;
    EXPECT_EQ(rec.sentHeader("X-Content-Type-Options"), "nosniff") << what;
  }
}

// The defaults describe an accepted request, so a row names just what it changes. The parameters
// are positional: a row that changes the method alone still has to pass the headers and the remote
// address, as "GET too" does. The remote address includes its port.
RequestSpec local(std::vector<std::pair<std::string, std::string>> headers = {}, std::string remote = "127.0.0.1:40000",
                  std::string method = "POST") {
  return RequestSpec{.method = std::move(method),
                     .target = "/api/config",
                     .headers = std::move(headers),
                     .remoteAddr = std::move(remote)};
}

// One text for each reason to refuse: where the caller is, the host name the page was opened
// under, and the site the request comes from. The tests compare them word for word, so a change of
// wording in the wrappers has to be made here too.
const std::string kCaller = "settings can only be changed on the server computer";
const std::string kName = "not available under this name";
const std::string kSite = "not available from another site";

TEST(Owner, OnlyTheOwnersOwnPageAtTheServerComputer) {
  const std::vector<Case> cases = {
      {"loopback by address", local(), Mark::none, ""},
      {"GET too", local({}, "127.0.0.1:40000", "GET"), Mark::none, ""},
      {"any 127/8 caller", local({}, "127.5.6.7:1"), Mark::none, ""},
      {"IPv6 loopback", local({{"Host", "[::1]:8686"}}, "[::1]:40000"), Mark::none, ""},
      {"IPv4 in IPv6 loopback", local({}, "[::ffff:127.0.0.1]:40000"), Mark::none, ""},
      {"localhost", local({{"Host", "localhost:8686"}}), Mark::none, ""},
      {"LOCALHOST", local({{"Host", "LOCALHOST"}}), Mark::none, ""},
      {"our own origin", local({{"Origin", "http://127.0.0.1:8686"}}), Mark::none, ""},
      {"origin in capitals", local({{"Host", "localhost:8686"}, {"Origin", "HTTP://LOCALHOST:8686"}}), Mark::none, ""},
      {"same-origin fetch", local({{"Sec-Fetch-Site", "same-origin"}}), Mark::none, ""},
      {"typed address", local({{"Sec-Fetch-Site", "none"}}), Mark::none, ""},
      {"empty X-Forwarded-For", local({{"X-Forwarded-For", ""}}), Mark::none, ""},
      {"empty Forwarded and Via", local({{"Forwarded", ""}, {"Via", ""}}), Mark::none, ""},
      {"outside mark unset", local(), Mark::notOutside, ""},

      {"home-network caller", local({}, "192.168.1.20:40000"), Mark::none, kCaller},
      {"public caller", local({}, "8.8.8.8:40000"), Mark::none, kCaller},
      {"IPv6 home caller", local({}, "[fe80::1]:40000"), Mark::none, kCaller},
      {"unreadable address", local({}, "nonsense"), Mark::none, kCaller},
      {"no address", local({}, ""), Mark::none, kCaller},
      {"from outside", local(), Mark::outside, kCaller},
      {"X-Forwarded-For", local({{"X-Forwarded-For", "203.0.113.9"}}), Mark::none, kCaller},
      {"Forwarded", local({{"Forwarded", "for=203.0.113.9"}}), Mark::none, kCaller},
      {"Via", local({{"Via", "1.1 proxy"}}), Mark::none, kCaller},
      {"second Via value", local({{"Via", ""}, {"Via", "1.1 proxy"}}), Mark::none, kCaller},
      // The caller is judged first, whatever the page says.
      {"outside caller by name", local({{"Host", "mybox"}}, "192.168.1.20:1"), Mark::none, kCaller},

      {"host name", local({{"Host", "mybox:8686"}}), Mark::none, kName},
      {"host name .local", local({{"Host", "mybox.local"}}), Mark::none, kName},
      {"localhost with a dot", local({{"Host", "localhost."}}), Mark::none, kName},
      {"no Host", local({{"Host", ""}}), Mark::none, kName},

      {"other origin", local({{"Origin", "http://evil.example"}}), Mark::none, kSite},
      {"origin of another port", local({{"Origin", "http://127.0.0.1:9999"}}), Mark::none, kSite},
      {"localhost origin on an address", local({{"Origin", "http://localhost:8686"}}), Mark::none, kSite},
      {"origin null", local({{"Origin", "null"}}), Mark::none, kSite},
      {"origin null on GET", local({{"Origin", "null"}}, "127.0.0.1:1", "GET"), Mark::none, kSite},
      {"empty origin", local({{"Origin", ""}}), Mark::none, kSite},
      {"unreadable origin", local({{"Origin", "http://[::1"}}), Mark::none, kSite},
      {"file origin", local({{"Origin", "file://"}}), Mark::none, kSite},
      {"cross-site fetch", local({{"Sec-Fetch-Site", "cross-site"}}), Mark::none, kSite},
  };
  // Has to be the same variable that check receives, because the handler reports through this
  // reference.
  bool reached = false;
  auto ok = [&](http::Request&, http::ResponseWriter& w) {
    reached = true;
    (void)w.write("ok");
  };
  // Both wrappers are held to the same table, so a rule changed in one of them alone fails here
  // under that wrapper's name.
  check(localOnly(ok), cases, reached, "localOnly");
  check(localUpload(ok), cases, reached, "localUpload");
}

TEST(Owner, PassedOnAndNotFromOurPage) {
  auto req = [](std::vector<std::pair<std::string, std::string>> h) {
    return testing::makeRequest(local(std::move(h)));
  };
  EXPECT_FALSE(passedOn(req({})));
  // Empty values count as if the header were absent. The next line gives the name in lower case,
  // so the lookup must ignore case.
  EXPECT_FALSE(passedOn(req({{"X-Forwarded-For", ""}, {"Forwarded", ""}, {"Via", ""}})));
  EXPECT_TRUE(passedOn(req({{"x-forwarded-for", "1.2.3.4"}})));
  // An empty result means the page is accepted; otherwise the result is the refusal text itself.
  EXPECT_EQ(notFromOurPage(req({})), "");
  // An address literal is accepted even with a zone, here lo, whose percent sign is written %25 as
  // in a URL. A name such as box is not.
  EXPECT_EQ(notFromOurPage(req({{"Host", "[fe80::1%25lo]:8686"}})), "");
  EXPECT_EQ(notFromOurPage(req({{"Host", "box"}})), kName);
  EXPECT_EQ(notFromOurPage(req({{"Origin", "null"}})), kSite);
}

TEST(AtHome, OnlyHomeCallersThatAreNeitherGuestsNorFromOutside) {
  auto home = [](std::string remote) {
    return RequestSpec{.target = "/api/report/preview", .remoteAddr = std::move(remote)};
  };
  const std::string no = "only from the home network";
  const std::vector<Case> cases = {
      {"private range", home("192.168.1.20:5000"), Mark::none, ""},
      {"ten", home("10.0.0.7:5000"), Mark::none, ""},
      {"loopback", home("127.0.0.1:5000"), Mark::none, ""},
      {"link-local IPv6", home("[fe80::1]:5000"), Mark::none, ""},
      {"unique-local IPv6", home("[fd00::5]:5000"), Mark::none, ""},
      {"outside mark unset", home("192.168.1.20:5000"), Mark::notOutside, ""},
      {"public address", home("203.0.113.9:5000"), Mark::none, no},
      {"public IPv6", home("[2001:db8::1]:5000"), Mark::none, no},
      {"unreadable address", home("somewhere"), Mark::none, no},
      {"guest at home", home("192.168.1.20:5000"), Mark::guest, no},
      {"from outside", home("127.0.0.1:5000"), Mark::outside, no},
  };
  bool reached = false;
  check(atHome([&](http::Request&, http::ResponseWriter& w) {
          reached = true;
          (void)w.write("ok");
        }),
        cases, reached, "atHome");
}

}  // namespace
}  // namespace vimbrel::server
