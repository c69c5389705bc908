// The linked phones through the whole server: a phone links with the settings page's
// code, plays a private film's file with signed requests, asks a pass and plays with it,
// and the item routes refuse what the phone's credentials do not cover.
#include "phones_support.h"
#include "server/server.h"
#include "support/make_server.h"

namespace vimbrel::server::testing_phones {
namespace {

// Runs a whole server over a temporary data folder with one private and one ordinary film, and
// sends requests through its front handler as a phone would. A test first calls link, which reads
// the current code from the status and trades it for a key. It then signs requests with that key
// through signedBy, or asks for a pass and plays with that instead. Both the signatures and the
// server's clock follow now, so a test moves time by changing it.
struct PhonesServer {
  testing::TempDir data, root;
  std::int64_t now = 1'800'000'000;
  testing::SecondsClock<std::int64_t> clock{now};
  std::string media = root / "Films";
  std::string secret = root / "Secret";
  media::Info film, mainFilm;
  // Declared after the clock and the folders, so it is destroyed before them; the server was given
  // a pointer to the clock.
  std::unique_ptr<Server> server;
  http::Handler front;
  int nonces = 0;

  PhonesServer() {
    std::filesystem::create_directories(media);
    std::filesystem::create_directories(secret);
    film = privateFilm(secret, "Holiday");
    mainFilm = privateFilm(media, "Heat");
    // Each film goes into its own library's index before the server is made over the data folder.
    EXPECT_TRUE(testing::writeLibraryIndex(data / "private.v1.json", {film}));
    EXPECT_TRUE(testing::writeLibraryIndex(data / "library.v2.json", {mainFilm}));
    Config cfg;
    cfg.MediaDirs = std::vector<std::string>{media};
    cfg.PrivateDirs = {secret};
    ServerParts parts;
    parts.clock = &clock;
    server = testing::makeServer(data.path(), cfg, std::move(parts));
    EXPECT_TRUE(server);
    // A constructor cannot use ASSERT, so a failed start leaves front empty and each test asserts
    // the server before its first call.
    if (server) front = server->handler();
  }

  std::string code() {
    json::Writer w;
    server->privatePhones().writeStatus(w);
    return std::string(boost::json::parse(w.text()).at("code").as_string());
  }
  testing::Recorder call(const std::string& method, const std::string& target, const std::string& body,
                         std::vector<std::pair<std::string, std::string>> headers) {
    return testing::callFront(front, method, target, body, kPhoneAddress, std::move(headers));
  }
  testing::PhoneSigner link() {
    auto answer = call("POST", "/api/private/link", R"({"code":")" + code() + R"(","name":"Phone"})", {});
    EXPECT_EQ(answer.status(), 200) << answer.body();
    // A refused link has no key to read, so the test fails above and gets an empty signer instead
    // of an exception from the parser.
    if (answer.status() != 200) return {};
    return {.key = std::string(boost::json::parse(answer.body()).at("key").as_string()), .overBytes = false};
  }
  std::vector<std::pair<std::string, std::string>> signedBy(const testing::PhoneSigner& phone,
                                                            const std::string& method, const std::string& target,
                                                            std::string nonce = "") {
    // Twelve zeros and a four-digit number make 16 characters, the shortest nonce accepted: the
    // first call gives 0000000000001001. The counter keeps later ones different, since a repeated
    // nonce would be refused.
    if (nonce.empty()) nonce = std::string(12, '0') + std::to_string(1000 + ++nonces);
    return {{"X-Vimbrel-Private-Sig", phone.header(method, target, now, nonce)}, {"X-Vimbrel-Device", kToken}};
  }
  std::string fileTarget(const media::Info& item) const { return "/api/media/" + item.ID + "/file"; }
  std::string fileBytes() const { return "private bytes of Holiday"; }
};

TEST(PrivateRoutes, ALinkedPhonePlaysAPrivateFilmWithSignedRequests) {
  PhonesServer s;
  ASSERT_TRUE(s.server);
  const testing::PhoneSigner phone = s.link();
  const std::string target = s.fileTarget(s.film);

  // Kept in a variable so that exactly the same stamp, nonce and signature can be sent again
  // below.
  auto headers = s.signedBy(phone, "GET", target);
  auto played = s.call("GET", target, "", headers);
  EXPECT_EQ(played.status(), 200);
  EXPECT_EQ(played.body(), s.fileBytes());
  // The same signed request once more, a bare key after signing, nothing at all: refused.
  EXPECT_NE(s.call("GET", target, "", headers).status(), 200);
  // This depends on the signed request above: once a phone has signed, its key alone no longer
  // opens the film.
  EXPECT_NE(s.call("GET", target, "", {{"X-Vimbrel-Private", phone.key}}).status(), 200);
  EXPECT_NE(s.call("GET", target, "", {}).status(), 200);
  // Signed for another address: refused.
  EXPECT_NE(s.call("GET", target + "?x=1", "", s.signedBy(phone, "GET", target)).status(), 200);
  // The item's record opens with a signature too.
  const std::string info = "/api/media/" + s.film.ID;
  // Signed anew, because the signature covers the address as well as the nonce.
  EXPECT_EQ(s.call("GET", info, "", s.signedBy(phone, "GET", info)).status(), 200);
}

TEST(PrivateRoutes, APhoneThatHasNotSignedOpensWithItsKey) {
  PhonesServer s;
  ASSERT_TRUE(s.server);
  const testing::PhoneSigner phone = s.link();
  // No signed request comes before these, so the bare key still counts, by header and by cookie,
  // and using it once does not end that.
  EXPECT_EQ(s.call("GET", s.fileTarget(s.film), "", {{"X-Vimbrel-Private", phone.key}}).status(), 200);
  EXPECT_EQ(s.call("GET", s.fileTarget(s.film), "", {{"Cookie", "vimbrel_private=" + phone.key}}).status(), 200);
}

TEST(PrivateRoutes, APassPlaysTheFilmFromTheDeviceThatAskedOnly) {
  PhonesServer s;
  ASSERT_TRUE(s.server);
  const testing::PhoneSigner phone = s.link();
  const std::string body = R"({"id":")" + s.film.ID + R"("})";
  auto answer = s.call("POST", "/api/private/pass", body, s.signedBy(phone, "POST", "/api/private/pass"));
  ASSERT_EQ(answer.status(), 200) << answer.body();
  EXPECT_EQ(answer.sentHeader("Cache-Control"), "no-store");
  const std::string pass(boost::json::parse(answer.body()).at("pass").as_string());
  // The pass travels in the address, so the player needs no signature, only the device token that
  // was sent when the pass was asked for.
  const std::string target = s.fileTarget(s.film) + "?pp=" + pass;

  auto played = s.call("GET", target, "", {{"X-Vimbrel-Device", kToken}});
  EXPECT_EQ(played.status(), 200);
  EXPECT_EQ(played.body(), s.fileBytes());
  EXPECT_EQ(s.call("HEAD", target, "", {{"X-Vimbrel-Device", kToken}}).status(), 200);
  EXPECT_NE(s.call("GET", target, "", {{"X-Vimbrel-Device", kOtherToken}}).status(), 200);
  EXPECT_NE(s.call("GET", target, "", {}).status(), 200);
  // Six hours later, refused.
  s.now += 21601;
  // Six hours are 21600 seconds, so the clock now stands one second past the pass's life.
  EXPECT_NE(s.call("GET", target, "", {{"X-Vimbrel-Device", kToken}}).status(), 200);
}

TEST(PrivateRoutes, NoPassForAnItemOutsideThePrivateFolders) {
  PhonesServer s;
  ASSERT_TRUE(s.server);
  const testing::PhoneSigner phone = s.link();
  const std::string body = R"({"id":")" + s.mainFilm.ID + R"("})";
  // The phone is linked and the signature is good, so the refusal comes from the item alone. The
  // film exists, yet the answer is the plain 404 text.
  auto answer = s.call("POST", "/api/private/pass", body, s.signedBy(phone, "POST", "/api/private/pass"));
  EXPECT_EQ(answer.status(), 404);
  EXPECT_EQ(answer.body(), "404 page not found\n");
}

TEST(PrivateRoutes, ForgettingPhonesEndsPassesAtOnce) {
  PhonesServer s;
  ASSERT_TRUE(s.server);
  const testing::PhoneSigner phone = s.link();
  auto answer = s.call("POST", "/api/private/pass", R"({"id":")" + s.film.ID + R"("})",
                       s.signedBy(phone, "POST", "/api/private/pass"));
  ASSERT_EQ(answer.status(), 200);
  const std::string target =
      s.fileTarget(s.film) + "?pp=" + std::string(boost::json::parse(answer.body()).at("pass").as_string());
  // Shows that the pass works first. The clock does not move afterwards, so the refusal below can
  // only come from forgetting the phones, not from the pass running out.
  EXPECT_EQ(s.call("GET", target, "", {{"X-Vimbrel-Device", kToken}}).status(), 200);
  s.server->privatePhones().forgetPhones();
  EXPECT_NE(s.call("GET", target, "", {{"X-Vimbrel-Device", kToken}}).status(), 200);
}

}  // namespace
}  // namespace vimbrel::server::testing_phones
