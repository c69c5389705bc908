// Share invites through the server's routes: creating them with every refusal,
// shares.json, the settings list, one use by pairing, expiry, deleting, and guessing.
#include "server/shares/shares.h"

#include <gtest/gtest.h>

#include <random>

#include "devices/device.h"
#include "server/shares/shares_support.h"

namespace vimbrel::server {
namespace {

using testing_shares::kOwner;
using testing_shares::kPhone;
using testing_shares::ShareServer;

// The one sentence for an invite that was used and for one that ran out, so the caller is not told
// which it was.
constexpr std::string_view kUsedInvite = "This share link was already used, or has expired. Ask for a new one.\n";

// Gives a string as a JSON literal, with its quotes and any escapes, so that folder paths can be
// put into request bodies and into the expected file text.
std::string jsonText(const std::string& s) { return boost::json::serialize(boost::json::value(s)); }

// Every case goes to the same server, which has no connect code ready. That also shows the order
// of the checks: screens 7, a missing folder list and a private folder are each answered with 400
// although the connect code is missing too, and only a request that passes those checks gets the
// 409.
TEST(Shares, CreateRefusalsWithTheirSentences) {
  ShareServer s;
  s.start();
  const std::string films = jsonText(s.films);
  const std::string series = jsonText(s.series);
  const std::string bad = "bad request\n";
  const std::string name = "Give the share a name, so you know later who it is for.\n";
  const std::string folder = "That folder is not one of the media folders.\n";
  const std::string screens = "Screens must be from 1 to 6.\n";
  // Some limits are met from the far side: 2147483648 is one more than a 32-bit int holds, and 61
  // bytes is too long for a name. The 10,000-letter name still gets the name sentence while the
  // 17,000-letter body is a bad request, so the cap on the body lies between them. U+0085 and
  // U+009B take two bytes each in UTF-8, both above 0x7F, so a check for bytes below 0x20 would
  // miss them.
  struct Case {
    std::string what;
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"over the cap", R"({"name":"Ann","folders":[],"x":")" + std::string(17000, 'x') + R"("})", 400, bad},
      {"not JSON", "{name", 400, bad},
      {"not an object", R"(["Ann"])", 400, bad},
      {"a name that is a number", R"({"name":5})", 400, bad},
      {"negative kbps", R"({"name":"Ann","kbps":-1})", 400, bad},
      {"kbps beyond any int", R"({"name":"Ann","kbps":2147483648})", 400, bad},
      {"kbps beyond any number", R"({"name":"Ann","kbps":99999999999999999999999})", 400, bad},
      {"kbps with a fraction", R"({"name":"Ann","kbps":1.5})", 400, bad},
      {"kbps as text", R"({"name":"Ann","kbps":"2000"})", 400, bad},
      {"no name", R"({"folders":[)" + films + "]}", 400, name},
      {"a name of spaces", R"({"name":" \t  "})", 400, name},
      {"a name of 61 bytes", R"({"name":")" + std::string(61, 'n') + R"("})", 400, name},
      {"a name of 10,000 characters", R"({"name":")" + std::string(10000, 'n') + R"("})", 400, name},
      {"a name with a control character", R"({"name":"Ann\u0007"})", 400, name},
      {"a name with a line break inside", R"({"name":"Ann\nBob"})", 400, name},
      {"a name with a C1 next line", R"({"name":"Ann\u0085"})", 400, name},
      {"a name with a C1 control sequence introducer", R"({"name":"Ann\u009b31m"})", 400, name},
      {"a name with DEL", R"({"name":"Ann\u007f"})", 400, name},
      {"a folder outside the media folders", R"({"name":"Ann","folders":["/etc"]})", 400, folder},
      {"a folder inside a media folder", R"({"name":"Ann","folders":[)" + jsonText(s.films + "/Kids") + "]}", 400,
       folder},
      {"a media folder in another letter case", R"({"name":"Ann","folders":[)" + jsonText(s.root / "FILMS") + "]}",
       400, folder},
      {"a relative folder", R"({"name":"Ann","folders":["Films"]})", 400, folder},
      {"an empty folder", R"({"name":"Ann","folders":[""]})", 400, folder},
      {"a good folder and a bad one", R"({"name":"Ann","folders":[)" + films + R"(,"/"]})", 400, folder},
      {"an unknown kind", R"({"name":"Ann","folders":[)" + films + R"(],"kind":"friend"})", 400, bad},
      {"screens 7", R"({"name":"Kim","folders":[)" + films + R"(],"kind":"server","screens":7})", 400, screens},
      {"screens -1", R"({"name":"Kim","folders":[)" + films + R"(],"kind":"server","screens":-1})", 400, screens},
      // 0 is the default (2), so this one goes on to the connect code, which is missing.
      {"screens 0", R"({"name":"Kim","folders":[)" + films + R"(],"kind":"server","screens":0})", 409,
       "Sharing with a friend's server needs Remote access with a connect code. Switch Remote access on in "
       "Settings and wait for the code to appear.\n"},
      {"a server without folders", R"({"name":"Kim","kind":"server"})", 400,
       "Choose which folders to share with a friend's server.\n"},
      {"a folder that holds a private folder", R"({"name":"Kim","folders":[)" + series + R"(],"kind":"server"})",
       400, "A folder that is, or holds, a private folder cannot be shared.\n"},
      {"a server without a connect code", R"({"name":"Kim","folders":[)" + films + R"(],"kind":"server"})", 409,
       "Sharing with a friend's server needs Remote access with a connect code. Switch Remote access on in "
       "Settings and wait for the code to appear.\n"},
  };
  // The label is printed with each failure, and EXPECT lets the remaining cases run.
  for (const auto& c : cases) {
    auto rec = s.create(c.body);
    EXPECT_EQ(rec.status(), c.status) << c.what;
    EXPECT_EQ(rec.body(), c.answer) << c.what;
  }
  // Nothing was stored, and no file was written.
  EXPECT_TRUE(s.listed().empty());
  // The file comes into being with the first stored invite, so it must still be missing after
  // refusals alone.
  EXPECT_FALSE(std::filesystem::exists(s.sharesFile()));
  EXPECT_TRUE(s.tickets.put.empty());
}

// The request is untidy on purpose: spaces around the name, a "/" after the first folder, and
// members that mean something only for a server's invite. What is stored must be cleaned of all of
// that.
TEST(Shares, APersonsInviteIsStoredAndListed) {
  ShareServer s;
  s.start();
  auto made = s.create(R"({"name":"  Ann  ","folders":[)" + jsonText(s.films + "/") + "," + jsonText(s.films2) +
                       R"(],"kbps":2000,"screens":4,"downloads":true})");
  ASSERT_EQ(made.status(), 200) << made.body();
  EXPECT_EQ(made.sentHeader("Content-Type"), "application/json");
  const std::string code(boost::json::parse(made.body()).at("code").as_string());
  ASSERT_EQ(code.size(), 12u);
  // The whole body is compared, down to its closing line break.
  EXPECT_EQ(made.body(), R"({"code":")" + code + "\"}\n");
  // A person's invite keeps no screens nor downloads; folders as the settings spell them.
  EXPECT_EQ(testing::fileText(s.sharesFile()), R"({")" + code + R"(":{"name":"Ann","folders":[)" + jsonText(s.films) +
                                                   "," + jsonText(s.films2) +
                                                   R"(],"kbps":2000,"created":1800000000}})");
  // The word struct is needed, because stat is also the name of the function called below.
  struct stat st {};
  ASSERT_EQ(::stat(s.sharesFile().c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions. Only the owner may read or write
  // the file, as a code in it is all that a device needs to pair.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Ten seconds set the two creation times apart, 1800000000 and 1800000010, which gives the
  // newest-first order something to go by.
  s.now += 10;
  const std::string second = s.invite("Bob", {});
  auto rows = s.listed();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(boost::json::serialize(rows[0]),
            R"({"code":")" + second + R"(","name":"Bob","folders":[],"kbps":0,"created":1800000010})");
  EXPECT_EQ(rows[1].at("code").as_string(), code);  // newest first
}

// Follows a friend's-server invite from the ticket through the file to the settings list, then
// checks that a ticket the service refuses leaves no invite behind.
TEST(Shares, AServerInvitePublishesItsTicketFirst) {
  ShareServer s;
  s.start();
  s.tickets.ready = "OWNCODE22";
  s.tickets.address = "https://203.0.113.7";
  // The first share code drawn is the server's own: it is drawn again.
  s.tickets.codes = {"OWNCODE22", "ABCDEFGH2"};
  auto made = s.create(R"({"name":"Kim","folders":[)" + jsonText(s.films) + R"(],"kind":"server","downloads":true})");
  ASSERT_EQ(made.status(), 200) << made.body();
  const auto answer = boost::json::parse(made.body());
  const std::string code(answer.at("code").as_string());
  EXPECT_EQ(answer.at("shareCode").as_string(), "ABC-DEF-GH2");
  // One ticket only: the server's own code was thrown away before anything was published under it.
  ASSERT_EQ(s.tickets.put.size(), 1u);
  // The last number is the time in seconds that the call may take, as FakeTickets writes it down.
  EXPECT_EQ(s.tickets.put[0], "ABCDEFGH2 https://203.0.113.7 " + code + " 20");
  // The request named no screens, so the default of 2 is stored. The ticket's code is kept without
  // dashes, next to the address it was published with.
  EXPECT_EQ(testing::fileText(s.sharesFile()),
            R"({")" + code + R"(":{"name":"Kim","folders":[)" + jsonText(s.films) +
                R"(],"kbps":0,"created":1800000000,"kind":"server","screens":2,"downloads":true,)"
                R"("ticket":"ABCDEFGH2","ticketAddr":"https://203.0.113.7"}})");
  auto rows = s.listed();
  ASSERT_EQ(rows.size(), 1u);
  // The list shows the share code with its dashes, in the form the owner passes on, and leaves the
  // ticket's address out.
  EXPECT_EQ(boost::json::serialize(rows[0]), R"({"code":")" + code + R"(","name":"Kim","folders":[)" +
                                                 jsonText(s.films) +
                                                 R"(],"kbps":0,"created":1800000000,"kind":"server",)"
                                                 R"("screens":2,"downloads":true,"shareCode":"ABC-DEF-GH2"})");

  // A service that does not take the ticket: 502, and nothing more is stored.
  s.tickets.takes = false;
  s.tickets.codes = {"BBBBBBBB2"};
  // Six screens is the highest number allowed, so this request passes the checks and fails at the
  // ticket.
  auto refused = s.create(R"({"name":"Lee","folders":[)" + jsonText(s.films) + R"(],"kind":"server","screens":6})");
  EXPECT_EQ(refused.status(), 502);
  EXPECT_EQ(refused.body(), "The lookup service could not be reached. Try again in a moment.\n");
  EXPECT_EQ(s.listed().size(), 1u);
  // Remote access with a code but no ticket address yet: 409.
  s.tickets.takes = true;
  // The service takes tickets again, so the refusal below can come only from the empty address.
  s.tickets.address.clear();
  EXPECT_EQ(s.create(R"({"name":"Lee","folders":[)" + jsonText(s.films) + R"(],"kind":"server"})").status(), 409);
  EXPECT_EQ(s.listed().size(), 1u);
}

// The device takes over what the invite held: name, folders and speed limit. The name sent by the
// device itself does not count.
TEST(Shares, AnInvitePairsOneGuestDeviceOnce) {
  ShareServer s;
  s.start();
  const std::string code = s.invite("Ann", {s.films}, 2000);
  auto paired = s.pair(R"({"invite":")" + code + R"(","name":"ignored"})");
  ASSERT_EQ(paired.status(), 200) << paired.body();
  auto devices = s.server->devices().snapshot();
  ASSERT_EQ(devices.size(), 1u);
  const devices::PairedDevice& d = devices.begin()->second;
  EXPECT_EQ(d.name, "Ann");
  EXPECT_TRUE(d.guest);
  EXPECT_EQ(d.folders, std::vector<std::string>{s.films});
  EXPECT_EQ(d.kbps, 2000);
  EXPECT_FALSE(d.server);
  // The screens count belongs to a friend's server, so a person's device keeps 0.
  EXPECT_EQ(d.screens, 0);
  // Used up: gone from the list and the file; a second use is refused.
  EXPECT_TRUE(s.listed().empty());
  // The file stays, holding an empty object, when its last invite is gone.
  EXPECT_EQ(testing::fileText(s.sharesFile()), "{}");
  // The second try comes from another address, so the refusal is about the invite and not about a
  // phone that is already paired.
  auto again = s.pair(R"({"invite":")" + code + R"("})", "192.168.1.21:5000");
  EXPECT_EQ(again.status(), 403);
  EXPECT_EQ(again.body(), kUsedInvite);
  EXPECT_EQ(s.server->devices().snapshot().size(), 1u);
}

// Both invites are made in the same second. 604,800 s is 7 × 24 × 3600: at exactly that age the
// first still pairs, and one second later the second is refused.
TEST(Shares, AnInviteLivesSevenDaysToTheSecond) {
  ShareServer s;
  s.start();
  const std::string lasting = s.invite("Ann", {s.films});
  const std::string late = s.invite("Bob", {s.films});
  s.now += 604'800;
  EXPECT_EQ(s.pair(R"({"invite":")" + lasting + R"("})").status(), 200);
  s.now += 1;
  auto refused = s.pair(R"({"invite":")" + late + R"("})", "192.168.1.21:5000");
  EXPECT_EQ(refused.status(), 403);
  EXPECT_EQ(refused.body(), kUsedInvite);
  // The expired invite stays stored until the list meets it, which drops it; the file
  // drops it at its next write.
  EXPECT_TRUE(testing::fileText(s.sharesFile()).find(late) != std::string::npos);
  EXPECT_TRUE(s.listed().empty());
  // Making an invite writes the file again, now without the expired one.
  const std::string next = s.invite("Cid", {});
  const std::string file = testing::fileText(s.sharesFile());
  EXPECT_EQ(file.find(late), std::string::npos) << file;
  EXPECT_NE(file.find(next), std::string::npos) << file;
}

// A person's invite is for a device and a server's invite is for a friend's server. Each is
// offered to the wrong caller first and must survive that.
TEST(Shares, TheKindMustMatchTheCaller) {
  ShareServer s;
  s.start();
  s.tickets.ready = "OWNCODE22";
  s.tickets.address = "https://203.0.113.7";
  s.tickets.codes = {"ABCDEFGH2"};
  auto made = s.create(R"({"name":"Kim","folders":[)" + jsonText(s.films) + R"(],"kind":"server","screens":3})");
  ASSERT_EQ(made.status(), 200);
  const std::string server(boost::json::parse(made.body()).at("code").as_string());
  const std::string person = s.invite("Ann", {s.films});
  // The refused and the accepted request carry the same pub, so the invite's kind is all that sets
  // them apart.
  const std::string pub = R"(,"pub":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")";
  // Each kind used by the other kind of caller is a wrong try, and stays unused.
  EXPECT_EQ(s.pair(R"({"invite":")" + server + R"("})").status(), 403);
  EXPECT_EQ(s.pair(R"({"invite":")" + person + R"(","server":true)" + pub + "}").status(), 403);
  // Two wrong tries from this address stay below the five that would lock it, so the right caller
  // is still heard next.
  EXPECT_EQ(s.listed().size(), 2u);
  auto friendServer = s.pair(R"({"invite":")" + server + R"(","server":true)" + pub + "}");
  ASSERT_EQ(friendServer.status(), 200) << friendServer.body();
  // The friend's server is told this server's own connect code, not the share code that the ticket
  // was published under.
  EXPECT_EQ(boost::json::parse(friendServer.body()).at("connect").as_string(), "OWNCODE22");
  auto devices = s.server->devices().snapshot();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_TRUE(devices.begin()->second.server);
  EXPECT_EQ(devices.begin()->second.screens, 3);
  // Its ticket leaves the lookup service once the invite is used.
  EXPECT_EQ(s.tickets.forgotten, std::vector<std::string>{"ABCDEFGH2"});
}

// Deleting works on invites alone. A used code, an unknown one and a live one all answer 204, so
// deleting twice does no harm, but only the live one had anything left to remove.
TEST(Shares, DeletingAShareLeavesItsGuestPaired) {
  ShareServer s;
  s.start();
  const std::string used = s.invite("Ann", {s.films});
  const std::string unused = s.invite("Bob", {s.films});
  ASSERT_EQ(s.pair(R"({"invite":")" + used + R"("})").status(), 200);
  EXPECT_EQ(s.remove(used).status(), 204);
  EXPECT_EQ(s.remove("NOSUCHCODE22").status(), 204);
  EXPECT_EQ(s.remove(unused).status(), 204);
  EXPECT_TRUE(s.listed().empty());
  EXPECT_EQ(testing::fileText(s.sharesFile()), "{}");
  // The deleted invite had never been used and had not expired, so this refusal shows that the
  // deletion took effect.
  EXPECT_EQ(s.pair(R"({"invite":")" + unused + R"("})", "192.168.1.21:5000").status(), 403);
  auto devices = s.server->devices().snapshot();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_TRUE(devices.begin()->second.guest);
  EXPECT_EQ(devices.begin()->second.folders, std::vector<std::string>{s.films});
}

// The cases fail at different depths: text that breaks off, valid JSON that is no object, and an
// object whose member has the wrong type. In each the server starts with no invites, and the old
// bytes survive beside the new file.
TEST(Shares, AFileThatCannotBeReadIsKeptAside) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {{"not JSON", "{\"ABC"}, {"the wrong shape", "[1,2,3]"}, {"a wrong member", R"({"X":{"kbps":"a"}})"}};
  for (const auto& c : cases) {
    ShareServer s;
    // Written before the server is built, so it is this server's stored invites from the start.
    // Each case has a data folder of its own.
    s.start([&](const std::string& data) { ASSERT_TRUE(testing::writeFile(data + "/shares.json", c.bytes)); });
    EXPECT_TRUE(s.listed().empty()) << c.what;
    // Creating an invite writes shares.json, which would overwrite the old bytes if they had not
    // been moved away.
    const std::string code = s.invite("Ann", {});
    EXPECT_EQ(testing::fileText(s.sharesFile() + ".unreadable"), c.bytes) << c.what;
    EXPECT_NE(testing::fileText(s.sharesFile()).find(code), std::string::npos) << c.what;
  }
  // A file that cannot be read at all (here a folder) is moved aside whole.
  ShareServer s;
  s.start([](const std::string& data) { std::filesystem::create_directories(data + "/shares.json/inside"); });
  const std::string code = s.invite("Ann", {});
  // The folder inside is still there, so the whole tree was moved and not replaced by an empty
  // one.
  EXPECT_TRUE(std::filesystem::is_directory(s.sharesFile() + ".unreadable/inside"));
  EXPECT_NE(testing::fileText(s.sharesFile()).find(code), std::string::npos);
}

// Wrong invites count as wrong pairing tries: an address is locked after five, and the
// home network's callers together after twenty within ten minutes. Guessed for almost
// three hours, by one address and by thousands, no guess pairs, few are even tried,
// and the real invite still works once the locks run out.
TEST(Shares, GuessedInvitesNeverPairAndAreSlowedDown) {
  // The first run keeps to one address, where the limit of five applies. The second gives every
  // guess its own, so that only the joint limit for the home network can slow it down.
  for (const bool many : {false, true}) {
    ShareServer s;
    s.start();
    const std::string code = s.invite("Ann", {s.films});
    // Fixed seeds make the guesses the same in every run, so a failure can be repeated.
    std::mt19937 random(many ? 7 : 3);
    std::string lower = code;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string changed = code;
    // Picks a last letter that is sure to differ from the real one.
    changed.back() = changed.back() == 'A' ? 'B' : 'A';
    // Near misses: another letter case, one letter wrong, one short, one too many, and a space at
    // either end. Pairing must match the code exactly, whereas splitting a typed share code
    // forgives case and spaces.
    const std::vector<std::string> near = {lower, changed, code.substr(0, 11), code + "A", " " + code, code + " "};
    int tried = 0;
    const std::int64_t start = s.now;
    for (int i = 0; i < 10'000; ++i) {
      std::string guess;
      // The near misses go first, before the joint lock. With many addresses all six are really
      // tried, as six stays below twenty.
      if (i < static_cast<int>(near.size())) {
        guess = near[static_cast<std::size_t>(i)];
      } else {
        // The alphabet has 32 letters, one for each value of five bits, so every index is in
        // range.
        for (int k = 0; k < 12; ++k) guess.push_back(kInviteLetters[random() % 32]);
      }
      const std::string from = many ? "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".9:4000"
                                    : std::string(kPhone);
      auto rec = s.pair(R"({"invite":")" + guess + R"("})", from);
      ASSERT_NE(rec.status(), 200) << guess;
      ASSERT_TRUE(rec.status() == 403 || rec.status() == 429) << rec.status();
      // A 403 means that the guess was compared with the stored invites, a 429 that a lock turned
      // it away unread.
      if (rec.status() == 403) ++tried;
      // One guess a second, so 10,000 guesses take 2 hours and 46 minutes of the test's clock.
      s.now += 1;
    }
    // Twenty wrong tries, then a lock of 600 s: at most 20 in every 600 s.
    EXPECT_LE(tried, 20 * ((s.now - start) / 600 + 1)) << (many ? "many addresses" : "one address");
    EXPECT_TRUE(s.server->devices().snapshot().empty());
    // The store stayed whole: the invite is there and pairs once the locks are over.
    EXPECT_EQ(s.listed().size(), 1u);
    // One second more than the 600 s lock, so a lock set by the very last guess has run out too.
    s.now += 601;
    EXPECT_EQ(s.pair(R"({"invite":")" + code + R"("})", "192.168.1.77:4000").status(), 200);
  }
}

}  // namespace
}  // namespace vimbrel::server
