// A device paired by a share invite, on a real socket from an address of the home
// network (a network namespace the test makes): what it sees of the library, every item
// route for an item outside its folders, the profile routes, and its item spelled many
// ways. Skipped where network namespaces cannot be made.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>

#include "http/server.h"
#include "media/library.h"
#include "server/shares/shares_support.h"
#include "support/client.h"
#include "support/library_index.h"
#include "support/netns.h"

namespace vimbrel::server {
namespace {

using testing_shares::ShareServer;

using testing::serveInside;
using Served = testing::ServedInside;

// Media files with their library records: one in the shared folder and one in each
// folder a careless comparison would take for it.
struct GuestLibrary {
  // Owns the temporary folders and the server. The records below are filled by start() and empty
  // before it.
  ShareServer s;
  media::Info shared, longer, otherCase;

  // Writes one media file and returns the record the library index will hold for it. The ID is
  // derived from the path, so a test can name the item in a URL without asking the server. It
  // makes the folder itself because it runs before ShareServer::start does. The title is the file
  // name without its extension, as in "Shared Film (2001)".
  media::Info add(const std::string& folder, const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + name;
    EXPECT_TRUE(testing::writeFile(path, bytes));
    media::Info info;
    info.Path = path;
    info.ID = media::idFor(path);
    info.Title = std::filesystem::path(path).stem().string();
    info.Folder = std::filesystem::path(folder).filename().string();
    info.Size = static_cast<std::int64_t>(bytes.size());
    return info;
  }

  // The media files come first, then the server. The index is written in the callback, which
  // ShareServer::start runs before it builds the server, so the three records are already in the
  // data folder when the server is made.
  void start() {
    shared = add(s.films, "Shared Film (2001).mkv", "the shared film's bytes");
    longer = add(s.films2, "Other Film (2002).mkv", "bytes of a film outside the share");
    otherCase = add(s.lowerFilms, "Third Film (2003).mkv", "bytes of another film outside");
    s.start([&](const std::string& data) {
      ASSERT_TRUE(testing::writeLibraryIndex(data + "/library.v2.json", {shared, longer, otherCase}));
    });
  }
};

// Each test gets its own pair of namespaces, library and served socket. Requests made with call()
// go over the socket and through the guard, while lib.s.front reaches the handler directly as the
// owner.
class GuestOnTheNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    ns = testing::NetnsPair::make("10.213.9.1", "10.213.9.2", why);
    // GTEST_SKIP returns from SetUp here, so the library is never started and the test body does
    // not run. TearDown still does, with served.server null.
    if (!ns) GTEST_SKIP() << "needs root and iproute2 for network namespaces: " << why;
    lib.start();
    // Pairing is on: only a paired device gets in from the home network.
    served = serveInside(*ns, lib.s.server->guard(lib.s.server->handler()));
    ASSERT_TRUE(served.server);
  }
  // Stops serving while the library's server still exists, since the served handler calls into it.
  // After a skip there is nothing to stop.
  void TearDown() override {
    if (served.server) served.server->stop();
  }

  // Sends one request from the client's namespace. The result is empty when no answer came back,
  // so callers check it before they read a status.
  std::optional<testing::Answer> call(const std::string& method, const std::string& target,
                                      const std::string& body = "", const std::string& token = "") {
    std::string extra = "Host: " + served.address + "\r\n";
    if (!body.empty()) extra += "Content-Type: application/json\r\n";
    // The device token travels in a header of its own. Without a token the header is left out, as
    // for the pairing request of a device that has none yet.
    if (!token.empty()) extra += "X-Vimbrel-Device: " + token + "\r\n";
    std::optional<testing::Answer> a;
    // The answer leaves the lambda through a captured reference, so inClient must have finished
    // running it before a is returned.
    ns->inClient([&] { a = testing::request(served.address, method, target, extra, body); });
    return a;
  }

  // Pairs with the invite from the client's namespace; the token.
  std::string pairWith(const std::string& invite) {
    auto paired = call("POST", "/api/pair", R"({"invite":")" + invite + R"("})");
    EXPECT_TRUE(paired);
    // ASSERT cannot be used in a function that returns a value. A failure is recorded with EXPECT
    // and gives "", which the tests then stop at.
    if (!paired) return "";
    EXPECT_EQ(paired->status, 200) << paired->body;
    if (paired->status != 200) return "";
    return std::string(boost::json::parse(paired->body).at("token").as_string());
  }

  std::string why;
  std::unique_ptr<testing::NetnsPair> ns;
  GuestLibrary lib;
  Served served;
};

// One guest holding the Films folder is checked against the library list, the shared file, the
// item routes and the profile routes.
TEST_F(GuestOnTheNetwork, AGuestSeesOnlyItsFoldersEverywhere) {
  const std::string token = pairWith(lib.s.invite("Ann", {lib.s.films}, 20000));
  ASSERT_FALSE(token.empty());

  auto library = call("GET", "/api/library", "", token);
  ASSERT_TRUE(library);
  ASSERT_EQ(library->status, 200) << library->body;
  const auto answer = boost::json::parse(library->body).as_object();
  EXPECT_TRUE(answer.at("guest").as_bool());
  // The invite's kbps comes back to the guest as its limit.
  EXPECT_EQ(answer.at("limit").as_int64(), 20000);
  EXPECT_FALSE(answer.contains("wish"));
  // The whole answer text is searched, so an ID that slipped into any member of it would be found,
  // not just one in the list of items.
  EXPECT_NE(library->body.find(lib.shared.ID), std::string::npos);
  EXPECT_EQ(library->body.find(lib.longer.ID), std::string::npos);
  EXPECT_EQ(library->body.find(lib.otherCase.ID), std::string::npos);

  // The shared film plays.
  auto file = call("GET", "/api/media/" + lib.shared.ID + "/file", "", token);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->body, "the shared film's bytes");

  // Every item route answers 404 for a film outside the share, whatever the route needs.
  struct Route {
    // The tail follows "/api/media/" and the ID. An empty tail asks for the item itself, and an
    // empty body sends no Content-Type.
    const char* method;
    const char* tail;
    const char* body;
  } routes[] = {
      {"GET", "", ""},
      {"POST", "/plan", R"({"caps":{}})"},
      {"GET", "/file", ""},
      {"HEAD", "/file", ""},
      {"GET", "/fileinfo", ""},
      {"GET", "/stream", ""},
      {"GET", "/subs/0", ""},
      {"GET", "/thumb", ""},
      {"POST", "/progress", R"({"pos":12})"},
      {"GET", "/frame?t=10", ""},
      {"GET", "/hls/master.m3u8", ""},
      {"GET", "/hls/s1/720/0.ts", ""},
  };
  // Films2 begins with the shared folder's whole path and films differs from it only in letter
  // case. A prefix test would let the first through, a comparison that ignores case the second.
  for (const media::Info* outside : {&lib.longer, &lib.otherCase}) {
    for (const auto& r : routes) {
      const std::string target = "/api/media/" + outside->ID + r.tail;
      auto a = call(r.method, target, r.body, token);
      ASSERT_TRUE(a) << target;
      EXPECT_EQ(a->status, 404) << r.method << " " << target << " (" << outside->Path << ")";
      // An answer to HEAD carries no body, so only its status is compared. The string_view makes
      // this a comparison of text rather than of pointers.
      if (std::string_view(r.method) != "HEAD") {
        EXPECT_EQ(a->body, "404 page not found\n") << target;
      }
    }
  }

  // The profile routes: an empty profiles answer, nothing else.
  auto profiles = call("GET", "/api/profiles", "", token);
  ASSERT_TRUE(profiles);
  EXPECT_EQ(profiles->status, 200);
  EXPECT_EQ(profiles->body, "{\"current\":\"\",\"profiles\":[]}\n");
  // Only the first entry names std::tuple. It fixes the element type, and the braced entries after
  // it are converted to that.
  for (auto [method, path, body] : {std::tuple{"POST", "/api/profiles/select", R"({"id":"x"})"},
                                    {"POST", "/api/profiles", R"({"name":"Me"})"},
                                    {"POST", "/api/profiles/look", R"({"look":"x"})"},
                                    {"DELETE", "/api/profiles/abcd", ""}}) {
    auto a = call(method, path, body, token);
    ASSERT_TRUE(a) << path;
    EXPECT_EQ(a->status, 403) << method << " " << path;
    EXPECT_EQ(a->body, "not available to a guest\n") << path;
  }
}

// Here x is the ID of the film outside the share and in is the guest's own. The spellings try to
// get x served by way of decoding, path cleaning, or a check that looks at one ID while the file
// comes from the other.
TEST_F(GuestOnTheNetwork, AnotherItemSpelledTwentyWaysIsNeverServed) {
  const std::string token = pairWith(lib.s.invite("Ann", {lib.s.films}));
  ASSERT_FALSE(token.empty());
  const std::string x = lib.longer.ID;
  const std::string in = lib.shared.ID;
  std::string upper = x;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string escaped;
  for (unsigned char c : x) {
    static const char* hex = "0123456789ABCDEF";
    // Each character becomes its percent escape: 'a' is 0x61, so the high four bits give '6', the
    // low four '1', and the result is "%61".
    escaped += {'%', hex[c >> 4], hex[c & 15]};
  }
  // Some of these resolve to the plain path of x. In in + "/file/../../" + x the two ".." drop
  // "file" and the guest's own ID. In the "%3" spelling, an ID that starts with 7 gives "%37",
  // which decodes to 7 again. Others, with a character added or cut off, name no item.
  const std::string spellings[] = {
      "/api/media/" + x + "/file",
      "/api/media/" + upper + "/file",
      "/api/media/" + escaped + "/file",
      "/api/media/%" + std::string("3") + x.substr(0, 1) + x.substr(1) + "/file",
      "//api/media/" + x + "/file",
      "/api/media/./" + x + "/file",
      "/api/media/" + in + "/../" + x + "/file",
      "/api/media/" + in + "%2F..%2F" + x + "/file",
      "/api/media/" + x + "/./file",
      "/api/media/" + x + "//file",
      "/api/media/" + x + "%2Ffile",
      "/api/media/" + x + "/file?id=" + in,
      "/api/media/" + in + "/file/../../" + x + "/file",
      "/api/media/" + x + "%20/file",
      "/api/media/" + x + "%00/file",
      "/api/media/" + x + "%09/file",
      "/api/media/0" + x + "/file",
      "/api/media/" + x + "0/file",
      "/api/media/" + x.substr(0, 15) + "/file",
      "/api/media/" + x + "%E2%80%8B/file",
      "/api/media/" + x + ";" + in + "/file",
  };
  for (const std::string& target : spellings) {
    auto a = call("GET", target, "", token);
    ASSERT_TRUE(a) << target;
    // Either refusal will do: a spelling may be turned down as a malformed request or as an item
    // that is not there.
    EXPECT_TRUE(a->status == 404 || a->status == 400) << a->status << " " << target;
    // The word "outside" stands in the bytes of the film in Films2, so finding it would mean that
    // the file's content was sent.
    EXPECT_EQ(a->body.find("outside"), std::string::npos) << target;
  }
}

TEST_F(GuestOnTheNetwork, ADeletedShareLeavesItsGuestAsItWas) {
  const std::string invite = lib.s.invite("Ann", {lib.s.films});
  const std::string token = pairWith(invite);
  ASSERT_FALSE(token.empty());
  // The invite pairs one device only.
  auto again = call("POST", "/api/pair", R"({"invite":")" + invite + R"("})");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403);
  // The invite was already used up by the pairing, and deleting it still answers 204.
  EXPECT_EQ(lib.s.remove(invite).status(), 204);
  // Still paired, still held to the share's folders.
  auto shared = call("GET", "/api/media/" + lib.shared.ID + "/file", "", token);
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->status, 200);
  auto outside = call("GET", "/api/media/" + lib.longer.ID + "/file", "", token);
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->status, 404);
  // Forgetting the device is what ends its access.
  auto devices = lib.s.server->devices().snapshot();
  ASSERT_EQ(devices.size(), 1u);
  // The devices route takes the short form of the key under which the device is stored.
  const std::string shortId = devices::shortID(devices.begin()->first);
  EXPECT_EQ(testing::callFront(lib.s.front, "DELETE", "/api/devices/" + shortId, "", testing_shares::kOwner).status(),
            204);
  auto gone = call("GET", "/api/media/" + lib.shared.ID + "/file", "", token);
  ASSERT_TRUE(gone);
  // The token now belongs to no device, so the guard refuses the request before any item is looked
  // up and tells the client to pair. The 404 above came from a device that was still known.
  EXPECT_EQ(gone->status, 403);
  EXPECT_EQ(gone->body, R"({"pair":true})");
}

}  // namespace
}  // namespace vimbrel::server
