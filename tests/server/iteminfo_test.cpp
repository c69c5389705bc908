/*
 * Sends requests through a router into withInfo and checks which sources are asked, in what order,
 * and what the client receives. Fake holds the items and the permission switches, and its three
 * parts write to one shared log, as does the handler that Routes puts behind withInfo when it is
 * given that log. The table test compares the whole log as well as the answer, so an extra,
 * missing or misplaced question fails even when the body is right. The other tests swap in the
 * Null parts and look at the answers alone.
 */
#include "server/front/iteminfo.h"

#include <gtest/gtest.h>

#include <map>

#include "devices/device.h"
#include "http/router.h"
#include "server/front/marks.h"
#include "server/seams/null_friend_items.h"
#include "server/seams/null_now_playing.h"
#include "support/http_testing.h"

namespace vimbrel::server {
namespace {

using testing::RequestSpec;

// media::Info belongs to the library; these tests need only distinct items, so an item
// here is a name standing in for one.
std::shared_ptr<const media::Info> fakeItem(std::string name) {
  // The aliasing constructor of shared_ptr ties the returned pointer to the string's ownership, so
  // the string lives as long as some copy of the item does.
  auto owner = std::make_shared<const std::string>(std::move(name));
  return {owner, reinterpret_cast<const media::Info*>(owner.get())};
}
// Undoes the cast in fakeItem, so it may be given only items made there; a real media::Info would
// be read as a string.
const std::string& nameOf(const media::Info& item) { return *reinterpret_cast<const std::string*>(&item); }

// The writer that now playing hands back: it marks what it carries.
class CountingWriter : public http::ForwardingWriter {
 public:
  using ForwardingWriter::ForwardingWriter;
  // The prefix is added once per write call, not once per response. The handler and serveFriend
  // here each write once, so "own" arrives as "counted:own"; a body written in two pieces would
  // carry the prefix twice.
  Result<void> write(std::string_view bytes) override { return inner().write("counted:" + std::string(bytes)); }
};

// Sources that log every question in the order it is asked.
struct Fake {
  // Keyed by the id in the URL. The same id may sit in several maps at once, which is how the
  // cases show which source wins.
  std::map<std::string, std::shared_ptr<const media::Info>> main, priv, friends;
  // The defaults let everything through, so a case sets only the switch it is about.
  bool privateAllowed = true, friendAllowed = true, mayWatchAll = true, watchRefuses = false;
  std::vector<std::string> log;

  class Own final : public OwnItems {
   public:
    // Holding a reference lets the const methods below still append to the log of the Fake.
    explicit Own(Fake& f) : f_(f) {}
    std::shared_ptr<const media::Info> mainItem(std::string_view id) const override {
      return f_.find(f_.main, "main", id);
    }
    std::shared_ptr<const media::Info> privateItem(std::string_view id) const override {
      return f_.find(f_.priv, "private", id);
    }
    bool privateOK(const http::Request&, std::string_view id) const override {
      f_.log.push_back("privateOK " + std::string(id));
      return f_.privateAllowed;
    }
    bool isPrivate(const media::Info& item) const override { return f_.priv.contains(item.ID); }
    bool mayWatch(const http::Request&, const media::Info& item) const override {
      f_.log.push_back("mayWatch " + nameOf(item));
      return f_.mayWatchAll;
    }

   private:
    Fake& f_;
  };

  class Hub final : public FriendItems {
   public:
    explicit Hub(Fake& f) : f_(f) {}
    std::optional<FriendTitle> friendItem(std::string_view id) const override {
      auto item = f_.find(f_.friends, "friend", id);
      if (!item) return std::nullopt;
      // The hub field carries a text derived from the item, here "state of pal", so that
      // serveFriend can show it got back the very state that this lookup produced.
      return FriendTitle{item, std::string("state of ") + nameOf(*item)};
    }
    bool friendOK(const http::Request&, const FriendTitle& t) const override {
      f_.log.push_back("friendOK " + nameOf(*t.info));
      return f_.friendAllowed;
    }
    void serveFriend(http::ResponseWriter& w, http::Request&, const FriendTitle& t) const override {
      // This form of any_cast gives null for another type and is dereferenced at once, so hub must
      // hold exactly a std::string, as friendItem puts there.
      f_.log.push_back("serveFriend " + *std::any_cast<std::string>(&t.hub));
      (void)w.write("relayed");
    }

   private:
    Fake& f_;
  };

  class Playing final : public NowPlaying {
   public:
    explicit Playing(Fake& f) : f_(f) {}
    bool notePosition(const http::Request&, const media::Info&, const std::string&, double) override { return true; }
    // A null result means the response has already been written here and the caller must add
    // nothing. Otherwise the returned writer takes the place of w for the rest of the request.
    std::shared_ptr<http::ResponseWriter> watchVideo(http::ResponseWriter& w, http::Request&,
                                                     const media::Info& item) override {
      f_.log.push_back("watchVideo " + nameOf(item));
      if (f_.watchRefuses) {
        http::writeError(w, 410, "stopped by the owner");
        return nullptr;
      }
      return std::make_shared<CountingWriter>(w);
    }

   private:
    Fake& f_;
  };

  // Each part refers back to this Fake. A copied Fake would have parts that still read the maps
  // and write the log of the first one, so the tests build each Fake in place.
  Own own{*this};
  Hub hub{*this};
  Playing playing{*this};

  ItemSources sources() { return ItemSources{own, hub, playing}; }

  std::shared_ptr<const media::Info> find(const std::map<std::string, std::shared_ptr<const media::Info>>& m,
                                          const char* where, std::string_view id) {
    // Logged before the lookup, so a source that was asked and had nothing still shows, as "main
    // m1" does in the friend cases.
    log.push_back(std::string(where) + " " + std::string(id));
    auto it = m.find(std::string(id));
    return it == m.end() ? nullptr : it->second;
  }
};

// The item routes as the route table registers them, each behind withInfo.
struct Routes {
  http::Router router;
  std::vector<std::string>* log;

  // The handler captures this, so a Routes must stay where it was built for as long as its router
  // serves requests.
  Routes(const ItemSources& s, std::vector<std::string>* l) : log(l) {
    auto h = withInfo(s, [this](http::Request&, http::ResponseWriter& w, const media::Info& item) {
      // The log is null in the tests that check only the answer.
      if (log) log->push_back("handler " + nameOf(item));
      (void)w.write(nameOf(item));
    });
    // One and the same handler goes under all the patterns. That "file" is counted and "fileinfo"
    // is not must therefore come from withInfo looking at the request, not from how a route was
    // registered.
    for (const char* p : {"GET /api/media/{id}", "GET /api/media/{id}/file", "GET /api/media/{id}/fileinfo",
                          "GET /api/media/{id}/subs/{n}", "GET /api/media/{id}/stream",
                          "GET /api/media/{id}/hls/{rest...}", "POST /api/media/{id}/progress"}) {
      // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot
      // be used in a constructor.
      EXPECT_TRUE(router.handle(p, h));
    }
  }

  testing::Recorder run(const RequestSpec& spec, bool guest = false) {
    http::Request req = testing::makeRequest(spec);
    // The mark has to be on the request before it is routed, since withInfo runs inside serve.
    if (guest) req.setMark(guestKey, devices::PairedDevice{.name = "guest", .guest = true});
    testing::Recorder rec;
    router.serve(req, rec);
    return rec;
  }
};

RequestSpec get(std::string target) { return RequestSpec{.target = std::move(target)}; }

// Checks status, exact body and both headers. Refused titles go through this same check as unknown
// ids, so a client cannot tell from these that a refused title exists.
void expectNotFound(const testing::Recorder& rec, const std::string& what) {
  EXPECT_EQ(rec.status(), 404) << what;
  EXPECT_EQ(rec.body(), "404 page not found\n") << what;
  EXPECT_EQ(rec.sentHeader("Content-Type"), "text/plain; charset=utf-8") << what;
  EXPECT_EQ(rec.sentHeader("X-Content-Type-Options"), "nosniff") << what;
}

// No own item, and the parts not built yet in their Null forms.
TEST(WithInfo, WithoutSourcesEveryIdIsNotFound) {
  Fake none;
  NullNowPlaying nowPlaying;
  Routes routes(ItemSources{none.own, nullFriendItems(), nowPlaying}, nullptr);
  for (const char* target : {"/api/media/abc", "/api/media/abc/stream", "/api/media/abc/hls/index.m3u8"}) {
    expectNotFound(routes.run(get(target)), target);
  }
  // A private item whose pass does not let the request in is refused with what the
  // phone must do, and its handler never runs.
  Fake half;
  // Only the private map has the id, so the lookup in the main library misses and the private
  // check decides.
  half.priv["abc"] = fakeItem("p");
  half.privateAllowed = false;
  // With no log here, the body shows that the handler did not run: it would have written "p".
  const auto refused = Routes(ItemSources{half.own, nullFriendItems(), nowPlaying}, nullptr).run(get("/api/media/abc"));
  EXPECT_EQ(refused.status(), 403);
  EXPECT_EQ(refused.body(), "link this phone first\n");
}

struct OrderCase {
  std::string name;
  // Runs on a new Fake before the request is sent.
  std::function<void(Fake&)> setup;
  RequestSpec spec;
  // For a guest the expected log ends after "private m1" although the friend has the id: the
  // friend source is not even asked, rather than asked and then refused.
  bool guest;
  std::vector<std::string> log;
  std::string body;  // "404" for the not-found answer
};

// Each case lists the questions in the order they must be asked, and the answer.
TEST(WithInfo, LooksUpInOrder) {
  // The three setups share the id m1 but use different names, so the name in the log and body
  // tells which source supplied the item.
  auto own = [](Fake& f) { f.main["m1"] = fakeItem("own"); };
  auto priv = [](Fake& f) { f.priv["m1"] = fakeItem("private"); };
  auto pal = [](Fake& f) { f.friends["m1"] = fakeItem("pal"); };
  auto all = [&](Fake& f) {
    own(f);
    priv(f);
    pal(f);
  };
  // Take the own stream: main finds "own", mayWatch agrees, watchVideo returns the counting
  // writer, and the handler's "own" arrives as "counted:own". Private items and friends are
  // missing from that log because the first hit ends the search.
  const std::vector<OrderCase> cases = {
      {"own item", own, get("/api/media/m1"), false, {"main m1", "mayWatch own", "handler own"}, "own"},
      {"own item's stream is counted",
       own,
       get("/api/media/m1/stream"),
       false,
       {"main m1", "mayWatch own", "watchVideo own", "handler own"},
       "counted:own"},
      {"own file is counted",
       own,
       get("/api/media/m1/file"),
       false,
       {"main m1", "mayWatch own", "watchVideo own", "handler own"},
       "counted:own"},
      {"HLS segment is counted",
       own,
       get("/api/media/m1/hls/seg7.ts"),
       false,
       {"main m1", "mayWatch own", "watchVideo own", "handler own"},
       "counted:own"},
      {"HLS playlist is not counted",
       own,
       get("/api/media/m1/hls/index.m3u8"),
       false,
       {"main m1", "mayWatch own", "handler own"},
       "own"},
      {"fileinfo is not counted",
       own,
       get("/api/media/m1/fileinfo"),
       false,
       {"main m1", "mayWatch own", "handler own"},
       "own"},
      {"HEAD of the file is not counted",
       own,
       RequestSpec{.method = "HEAD", .target = "/api/media/m1/file"},
       false,
       {"main m1", "mayWatch own", "handler own"},
       "own"},
      {"refused own item",
       [&](Fake& f) {
         own(f);
         // A refusal ends the request. The log stops at mayWatch, so neither the later sources nor
         // now playing are asked.
         f.mayWatchAll = false;
       },
       get("/api/media/m1/stream"),
       false,
       {"main m1", "mayWatch own"},
       "404"},
      {"stopped by the owner",
       [&](Fake& f) {
         own(f);
         // Playing answers by itself and returns null, so the log has watchVideo but no handler,
         // and the body is the text given to writeError plus a line end.
         f.watchRefuses = true;
       },
       get("/api/media/m1/stream"),
       false,
       {"main m1", "mayWatch own", "watchVideo own"},
       "stopped by the owner\n"},
      {"the main library wins",
       all,
       get("/api/media/m1/stream"),
       false,
       {"main m1", "mayWatch own", "watchVideo own", "handler own"},
       "counted:own"},
      // Private items have their own check, and now playing does not count them.
      {"private item",
       [&](Fake& f) {
         priv(f);
         // Switched off to prove that mayWatch plays no part for private items: if it did, this
         // case would end in a 404.
         f.mayWatchAll = false;
       },
       get("/api/media/m1/stream"),
       false,
       {"main m1", "private m1", "privateOK m1", "handler private"},
       "private"},
      {"a refused private item is refused, never looked for among friends",
       [&](Fake& f) {
         priv(f);
         // The friend has the id as well, so falling through after the refusal would show up as
         // "relayed".
         pal(f);
         f.privateAllowed = false;
       },
       get("/api/media/m1"),
       false,
       {"main m1", "private m1", "privateOK m1"},
       "link this phone first\n"},
      {"friend's subtitles are relayed",
       pal,
       get("/api/media/m1/subs/0"),
       false,
       {"main m1", "private m1", "friend m1", "friendOK pal", "serveFriend state of pal"},
       "relayed"},
      {"friend's item",
       pal,
       get("/api/media/m1"),
       false,
       {"main m1", "private m1", "friend m1", "friendOK pal", "serveFriend state of pal"},
       "relayed"},
      {"friend's stream is counted",
       pal,
       get("/api/media/m1/stream"),
       false,
       {"main m1", "private m1", "friend m1", "friendOK pal", "watchVideo pal", "serveFriend state of pal"},
       "counted:relayed"},
      {"friend's progress",
       pal,
       RequestSpec{.method = "POST", .target = "/api/media/m1/progress"},
       false,
       {"main m1", "private m1", "friend m1", "friendOK pal", "serveFriend state of pal"},
       "relayed"},
      {"friend's title over the age limit",
       [&](Fake& f) {
         pal(f);
         // The age check comes before watchVideo, so a title the request may not see is never
         // counted as playing.
         f.friendAllowed = false;
       },
       get("/api/media/m1/stream"),
       false,
       {"main m1", "private m1", "friend m1", "friendOK pal"},
       "404"},
      {"friend's stream stopped",
       [&](Fake& f) {
         pal(f);
         // Now playing is asked before the relay, so a stopped stream never reaches serveFriend.
         f.watchRefuses = true;
       },
       get("/api/media/m1/stream"),
       false,
       {"main m1", "private m1", "friend m1", "friendOK pal", "watchVideo pal"},
       "stopped by the owner\n"},
      {"guests get no friends' titles", pal, get("/api/media/m1"), true, {"main m1", "private m1"}, "404"},
      {"unknown id", all, get("/api/media/zz/stream"), false, {"main zz", "private zz", "friend zz"}, "404"},
  };
  for (const auto& c : cases) {
    // A new Fake per case keeps log entries and switches from leaking into the next. It is
    // declared before routes, which uses its parts and its log, and so outlives it.
    Fake f;
    c.setup(f);
    Routes routes(f.sources(), &f.log);
    auto rec = routes.run(c.spec, c.guest);
    EXPECT_EQ(f.log, c.log) << c.name;
    // The marker stands for the full not-found check; the remaining cases compare the body alone.
    if (c.body == "404") {
      expectNotFound(rec, c.name);
    } else {
      EXPECT_EQ(rec.body(), c.body) << c.name;
    }
  }
}

// The parts not built yet are their Null forms: a server without a friend hub, now
// playing or age limits still serves its own items.
TEST(WithInfo, MissingSourcesAreSkipped) {
  Fake f;
  f.main["m1"] = fakeItem("own");
  NullNowPlaying nowPlaying;
  Routes routes(ItemSources{f.own, nullFriendItems(), nowPlaying}, nullptr);
  // No "counted:" prefix even on a stream, since the Null form does not put the counting writer in
  // between.
  EXPECT_EQ(routes.run(get("/api/media/m1/stream")).body(), "own");
  expectNotFound(routes.run(get("/api/media/m2")), "unknown");

  // Without a hub no friend's title is found, whatever the friends have.
  Fake g;
  g.friends["m1"] = fakeItem("pal");
  expectNotFound(Routes(ItemSources{g.own, nullFriendItems(), nowPlaying}, nullptr).run(get("/api/media/m1")),
                 "hub without relay");
}

}  // namespace
}  // namespace vimbrel::server
