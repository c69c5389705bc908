/*
 * Sends pairing requests to a device store and checks the answer, the cookie and the device that
 * is kept. Four ways in are covered: the code shown in the settings, home pairing, an invite and a
 * television's ticket. All share the limits on wrong tries, counted per address and, for codes,
 * also per group of addresses. Time comes from a fake clock that moves only when a test advances
 * it, so limits can be tried to the second. Hooks are put into parts first, and rebuild() then
 * makes a store that has them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "devices/store.h"
#include "devices/support.h"
#include "support/http_testing.h"

namespace vimbrel::devices {
namespace {

using devtest::Caller;
using devtest::codeBody;
using devtest::FakeClock;
using devtest::pairAs;
using devtest::tokenOf;
using vimbrel::testing::Recorder;

// Compared with the whole body, so the line break at the end belongs to each text.
const std::string kWrongCode = "That is not the code shown in Vimbrel Settings on the computer.\n";
const std::string kAddressLocked = "Too many wrong codes. Wait a minute and try again.\n";
const std::string kGroupLocked = "Too many wrong codes. Try again later.\n";
const std::string kBadInvite = "This share link was already used, or has expired. Ask for a new one.\n";
// 44 characters of standard base64 with one "=" at the end, which makes 32 bytes. The tests of bad
// keys cut and alter it by position.
const std::string kPub = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

// The code the settings page shows, and one that differs from it.
std::string otherThan(const std::string& code) { return code == "000000" ? "111111" : "000000"; }

// Gives each test a store with no code shown, no devices and no wrong tries.
class PairingTest : public ::testing::Test {
 protected:
  PairingTest() { rebuild(); }
  // Replaces the store, and with it the codes, devices and tries of the old one. The clock is not
  // set back, so tests that rebuild in a loop measure time from where it stands.
  void rebuild() { store = std::make_unique<Store>("", clock.clock(), parts); }

  // A refusal must also leave the cookie out, or the browser would hold a token from a pairing
  // that failed.
  void expectRefused(const Recorder& rec, int status, const std::string& text) {
    EXPECT_EQ(rec.status(), status);
    EXPECT_EQ(rec.body(), text);
    EXPECT_FALSE(rec.sent().has("Set-Cookie"));
  }
  // Asks the current store about the token, so it has to run before the next rebuild().
  void expectPaired(const Recorder& rec) {
    EXPECT_EQ(rec.status(), 200) << rec.body();
    EXPECT_EQ(tokenOf(rec).size(), 48u) << rec.body();
    EXPECT_TRUE(store->recognise(tokenOf(rec)));
  }

  // The store is declared last and is therefore destroyed first, while the clock and the parts it
  // was built from still exist.
  FakeClock clock;
  PairingParts parts;
  std::unique_ptr<Store> store;
};

TEST_F(PairingTest, TheRightCodePairsOnceAndSetsTheCookie) {
  const std::string code = store->pairCode();
  const Recorder rec = pairAs(*store, codeBody(code, "  Kitchen tablet  "));
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(rec.sentHeader("Content-Type"), "application/json");
  const std::string token = tokenOf(rec);
  ASSERT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(rec.body(), "{\"token\":\"" + token + "\"}\n");
  // Max-Age is ten years of 365 days: 3,650 x 86,400 = 315,360,000 seconds.
  EXPECT_EQ(rec.sentHeader("Set-Cookie"),
            "vimbrel_device=" + token + "; Path=/; Max-Age=315360000; HttpOnly; SameSite=Lax");
  auto d = store->recognise(token);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "Kitchen tablet");
  // The clock has not moved since the request, so both times equal it exactly.
  EXPECT_EQ(d->added, clock.t);
  EXPECT_EQ(d->seen, clock.t);
  EXPECT_FALSE(d->guest);

  // Pairing used the code up. A second try with it gets the same words as any wrong code and adds
  // no device.
  expectRefused(pairAs(*store, codeBody(code), {.host = "192.168.1.21"}), 403, kWrongCode);
  EXPECT_EQ(store->snapshot().size(), 1u);
}

TEST_F(PairingTest, OverTlsTheCookieIsSecure) {
  const Recorder rec = pairAs(*store, codeBody(store->pairCode()), {.tls = true});
  ASSERT_EQ(rec.status(), 200);
  EXPECT_TRUE(std::string(rec.sentHeader("Set-Cookie")).ends_with("; SameSite=Lax; Secure"));
}

TEST_F(PairingTest, TheCodeMayCarryWhiteSpaceAndNamesAreCleaned) {
  const std::string code = store->pairCode();
  // Blanks inside the code are dropped as well as those around it: " 123 \t456\n" counts as
  // 123456.
  const std::string spaced = " " + code.substr(0, 3) + " \t" + code.substr(3) + "\n";
  // No name: "Device".
  const Recorder rec = pairAs(*store, "{\"code\":" + json::encode(spaced).value() + "}");
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(store->recognise(tokenOf(rec))->name, "Device");
}

TEST_F(PairingTest, ACodeLivesTenMinutes) {
  // The limit is inclusive: at 600 seconds the code still pairs, at 601 it does not.
  for (const auto& [age, pairs] : {std::pair{600, true}, std::pair{601, false}}) {
    rebuild();
    const std::string code = store->pairCode();
    clock.advance(age);
    const Recorder rec = pairAs(*store, codeBody(code));
    if (pairs) {
      expectPaired(rec);
    } else {
      expectRefused(rec, 403, kWrongCode);
    }
  }
}

TEST_F(PairingTest, NoCodeShownMeansNoCodeIsRight) {
  // The empty code matters most here: sameSecret finds two empty strings equal, so an empty try
  // must not match a code that is not there.
  for (const std::string code : {"", "000000", "123456"})
    expectRefused(pairAs(*store, codeBody(code)), 403, kWrongCode);
}

TEST_F(PairingTest, TheFifthWrongCodeLocksTheAddressForAMinute) {
  const std::string code = store->pairCode();
  // The fifth wrong try is still answered 403; the lock shows from the next request on, even with
  // the right code.
  for (int i = 1; i <= 5; ++i) expectRefused(pairAs(*store, codeBody(otherThan(code))), 403, kWrongCode);
  expectRefused(pairAs(*store, codeBody(code)), 429, kAddressLocked);
  // Another address is not locked; the locked one is again after a minute.
  clock.advance(59);
  // This refused try does not start the minute again: one second later, 60 after the fifth wrong
  // code, the address may pair.
  expectRefused(pairAs(*store, codeBody(code)), 429, kAddressLocked);
  clock.advance(1);
  expectPaired(pairAs(*store, codeBody(code)));
}

TEST_F(PairingTest, ARightCodeStartsTheCountAgain) {
  std::string code = store->pairCode();
  // Four wrong tries before the pairing and four after it make eight, yet none meets the lock at
  // five, because the pairing in between cleared the address's count.
  for (int i = 0; i < 4; ++i) pairAs(*store, codeBody(otherThan(code)));
  expectPaired(pairAs(*store, codeBody(code)));
  code = store->pairCode();
  for (int i = 0; i < 4; ++i) expectRefused(pairAs(*store, codeBody(otherThan(code))), 403, kWrongCode);
  expectPaired(pairAs(*store, codeBody(code)));
}

// The two groups whose wrong tries are counted together, each with a caller maker for its
// many addresses, a caller of it not seen before, and a caller of the other group.
struct Group {
  const char* name;
  std::function<Caller(int)> caller;
  Caller fresh;
  Caller other;
};
// The outside flag marks a caller as coming through remote access. The fresh callers have
// addresses that the makers never produce, so a lock they meet can only be the group's.
const Group kGroups[] = {
    {"through remote access",
     [](int i) { return Caller{.host = "203.0.113." + std::to_string(i), .outside = true}; },
     {.host = "198.51.100.7", .outside = true},
     {.host = "192.168.1.30"}},
    {"on the home network",
     [](int i) { return Caller{.host = "192.168.2." + std::to_string(i)}; },
     {.host = "192.168.3.7"},
     {.host = "198.51.100.30", .outside = true}},
};

TEST_F(PairingTest, TwentyWrongTriesOfAGroupLockItsPairingAndDropTheCode) {
  for (const Group& g : kGroups) {
    SCOPED_TRACE(g.name);
    rebuild();
    const std::string code = store->pairCode();
    // Four tries from each of five addresses: none of them reaches its own lock.
    for (int i = 0; i < 20; ++i) {
      // Nineteen steps of 10 seconds spread the tries over 190 seconds, well within the ten
      // minutes for which they count. No step follows the twentieth, so the times below run from
      // that try.
      if (i > 0) clock.advance(10);
      expectRefused(pairAs(*store, codeBody(otherThan(code)), g.caller(i / 4)), 403, kWrongCode);
    }
    // The code goes as well as the group's right to try, so callers of the other group cannot
    // continue guessing at it.
    EXPECT_EQ(StoreTestAccess::code(*store), "");
    expectRefused(pairAs(*store, codeBody(code), g.fresh), 429, kGroupLocked);

    // The other group goes on, with the new code the settings page shows.
    const std::string next = store->pairCode();
    // A new code may happen to equal the old one, and then the old one would rightly pair.
    if (next != code) expectRefused(pairAs(*store, codeBody(code), g.other), 403, kWrongCode);
    expectPaired(pairAs(*store, codeBody(next), g.other));

    clock.advance(599);
    // Asks for a code again because the pairing just above used up the last one. This is 599
    // seconds after the twentieth wrong try, and the lock ends at 600.
    expectRefused(pairAs(*store, codeBody(store->pairCode()), g.fresh), 429, kGroupLocked);
    clock.advance(1);
    expectPaired(pairAs(*store, codeBody(store->pairCode()), g.fresh));
  }
}

TEST_F(PairingTest, WrongTriesOlderThanTenMinutesDoNotCountForTheGroup) {
  for (const Group& g : kGroups) {
    SCOPED_TRACE(g.name);
    rebuild();
    const std::string code = store->pairCode();
    // One try from each of 19 addresses, all in the same second: one short of the group's limit,
    // and far from any address's own.
    for (int i = 0; i < 19; ++i) pairAs(*store, codeBody("x"), g.caller(i));
    // At exactly 600 seconds the 19 tries have stopped counting. If they still did, the next one
    // would be the twentieth and would drop the code.
    clock.advance(600);
    pairAs(*store, codeBody("x"), g.caller(99));
    EXPECT_EQ(StoreTestAccess::code(*store), code);
    // The code is 600 seconds old by now, the last second in which it pairs.
    expectPaired(pairAs(*store, codeBody(code), g.caller(100)));
  }
}

// 250 addresses of the home network, five wrong codes each, all within the same second:
// only the first twenty are checked against the code.
TEST_F(PairingTest, ManyAddressesOfTheHomeNetworkCannotGuessSideBySide) {
  const std::string code = store->pairCode();
  std::map<int, int> answers;  // status -> how many
  for (int a = 0; a < 250; ++a) {
    for (int i = 0; i < 5; ++i) {
      ++answers[pairAs(*store, codeBody(otherThan(code)), {.host = "10.1." + std::to_string(a) + ".1"}).status()];
    }
  }
  // The first four addresses use up the twenty tries, five each. The other 1,230 of the 1,250
  // requests are refused unchecked, whichever address they come from.
  EXPECT_EQ(answers, (std::map<int, int>{{403, 20}, {429, 1230}}));
  EXPECT_EQ(StoreTestAccess::code(*store), "") << "the code they walked is dropped";
  expectRefused(pairAs(*store, codeBody(code), {.host = "10.2.0.1"}), 429, kGroupLocked);
}

// Home pairing needs four things at once: the request asks for it, pairing is switched off, the
// address is a home one, and the caller does not come through remote access. Each refused case
// lacks one of them.
TEST_F(PairingTest, HomePairing) {
  struct Case {
    const char* what;
    bool home;
    bool pairingOn;
    std::string host;
    bool outside;
    bool pairs;
  } cases[] = {
      {"home address, pairing off", true, false, "192.168.1.5", false, true},
      {"home IPv6, pairing off", true, false, "fe80::1", false, true},
      {"mapped IPv4", true, false, "::ffff:10.0.0.9", false, true},
      {"not asked for", false, false, "192.168.1.5", false, false},
      {"pairing on", true, true, "192.168.1.5", false, false},
      {"through remote access", true, false, "192.168.1.5", true, false},
      {"not a home address", true, false, "203.0.113.5", false, false},
      {"no address", true, false, "", false, false},
      {"not an address", true, false, "phone.local", false, false},
  };
  for (const auto& c : cases) {
    // A new store for each case, so that neither devices nor wrong tries carry over to the next.
    rebuild();
    const std::string body = std::string("{\"home\":") + (c.home ? "true" : "false") + ",\"name\":\"TV\"}";
    const Recorder rec = pairAs(*store, body, {.host = c.host, .outside = c.outside, .pairingOn = c.pairingOn});
    EXPECT_EQ(rec.status(), c.pairs ? 200 : 403) << c.what;
    if (c.pairs) {
      EXPECT_EQ(store->recognise(tokenOf(rec))->name, "TV") << c.what;
    } else {
      // A refused request is treated like one with a wrong code, so the answer does not tell which
      // condition failed.
      EXPECT_EQ(rec.body(), kWrongCode) << c.what;
    }
  }
}

TEST_F(PairingTest, BadBodiesAreBadRequestsAndNoWrongTry) {
  // A known key with a value of the wrong type spoils the whole body, even where that key is not
  // needed. So does text after the object, or an object that is not closed.
  const std::string bodies[] = {
      "",
      "not json",
      "[]",
      "null",
      "\"code\"",
      "{\"code\":123456}",
      "{\"home\":\"yes\"}",
      "{\"name\":[]}",
      "{\"server\":1}",
      "{\"code\":\"1\"} x",
      "{\"code\":\"1\"",
  };
  const std::string code = store->pairCode();
  // Two rounds of eleven bodies make 22 requests, more than the five wrong tries of an address and
  // the twenty of a group, so counting them would lock the pairing at the end.
  for (int round = 0; round < 2; ++round) {
    for (const auto& body : bodies) expectRefused(pairAs(*store, body), 400, "bad request\n");
  }
  expectRefused(pairAs(*store, std::string(2048, ' '), {}, /*tooLarge=*/true), 400, "bad request\n");
  // Unknown keys are ignored, and none of the above counted against the address.
  expectPaired(pairAs(*store, "{\"code\":\"" + code + "\",\"colour\":\"red\",\"n\":[1]}"));
}

TEST_F(PairingTest, AFullTriesTableRefusesNewAddressesWithoutStoringThem) {
  const std::string code = store->pairCode();
  // Every pairing request takes a record (wrong codes from this many addresses would lock
  // the home network's pairing first): home pairing while "pairing" is off fills the table.
  for (int i = 0; i < 1000; ++i) {
    const std::string host = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    // Home pairing leaves the code shown in the settings alone, which is why that code can still
    // be used further down.
    ASSERT_EQ(pairAs(*store, R"({"home":true})", {.host = host, .pairingOn = false}).status(), 200);
  }
  EXPECT_EQ(StoreTestAccess::triesCount(*store), 1000u);
  // After exactly 60 seconds the records are not yet old enough to be removed, so the table is
  // still full.
  clock.advance(60);
  // A newcomer gets the text of a locked address although it has made no wrong try, and the right
  // code does not help it.
  expectRefused(pairAs(*store, codeBody(code), {.host = "10.9.9.9"}), 429, kAddressLocked);
  EXPECT_EQ(StoreTestAccess::triesCount(*store), 1000u);
  // A known address still gets its own record.
  expectRefused(pairAs(*store, codeBody("x"), {.host = "10.0.0.1"}), 403, kWrongCode);
  // Once the others have been idle for more than a minute they make room.
  clock.advance(1);
  expectPaired(pairAs(*store, codeBody(code), {.host = "10.9.9.9"}));
  EXPECT_LE(StoreTestAccess::triesCount(*store), 2u);
}

// Invites, as the share store would answer.
class InvitePairingTest : public PairingTest {
 protected:
  InvitePairingTest() {
    // Looks an invite up without using it. The map is keyed by std::string, so the view has to be
    // turned into one for the lookup.
    parts.peekInvite = [this](std::string_view code) -> std::optional<Invite> {
      ++peeks;
      if (used || !invites.contains(std::string(code))) return std::nullopt;
      return invites.at(std::string(code));
    };
    // Unlike the peek, this uses the invite up. One flag serves both invites, so after any taking
    // neither is found again.
    parts.takeInvite = [this](std::string_view code) -> std::optional<Invite> {
      ++takes;
      if (used || !invites.contains(std::string(code))) return std::nullopt;
      used = true;
      return invites.at(std::string(code));
    };
    // Reads connect when it is called, so a test can change it without building the store again.
    parts.readyCode = [this]() -> std::optional<std::string> { return connect; };
    // The base constructor has already made a store, but before these hooks were set; only a new
    // one has them.
    rebuild();
  }
  // An empty kind is a person's invite. The name, folders and limits of the new device come from
  // here, not from the request.
  std::map<std::string, Invite> invites{
      {"PERSONINVITE", {.kind = "", .name = "Grandma", .folders = {"/srv/films"}, .kbps = 3000}},
      {"SERVERINVITE",
       {.kind = "server", .name = "Dana", .folders = {"/srv/tv"}, .kbps = 8000, .screens = 3, .downloads = true}},
  };
  bool used = false;
  int peeks = 0;
  int takes = 0;
  std::optional<std::string> connect = "ABCDEFGHJ";
};

TEST_F(InvitePairingTest, AnInviteMakesAGuestWithoutACode) {
  // The name in the request gives way to the one in the invite.
  const Recorder rec = pairAs(*store, R"({"invite":"PERSONINVITE","name":"ignored"})");
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(rec.body(), "{\"token\":\"" + tokenOf(rec) + "\"}\n") << "no connect code for a person's invite";
  auto d = store->recognise(tokenOf(rec));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "Grandma");
  EXPECT_TRUE(d->guest);
  EXPECT_FALSE(d->server);
  EXPECT_EQ(d->folders, std::vector<std::string>{"/srv/films"});
  EXPECT_EQ(d->kbps, 3000);
  EXPECT_EQ(d->pub, "");
  // One use.
  expectRefused(pairAs(*store, R"({"invite":"PERSONINVITE"})"), 403, kBadInvite);
}

TEST_F(InvitePairingTest, AServerInviteMakesAFriendsServerAndGivesTheConnectCode) {
  // A server has to say that it is one and send its public key; the key is the one thing about the
  // device that is kept from the request.
  const Recorder rec = pairAs(*store, R"({"invite":"SERVERINVITE","server":true,"pub":")" + kPub + "\"}");
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(rec.body(), "{\"token\":\"" + tokenOf(rec) + "\",\"connect\":\"ABCDEFGHJ\"}\n");
  auto d = store->recognise(tokenOf(rec));
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->guest);
  EXPECT_TRUE(d->server);
  EXPECT_EQ(d->screens, 3);
  EXPECT_TRUE(d->downloads);
  EXPECT_EQ(d->pub, kPub);
  EXPECT_EQ(d->kbps, 8000);
}

TEST_F(InvitePairingTest, NoConnectCodeWhileTheRegistrationIsNotReady) {
  // The pairing still succeeds without a connect code; the field is then missing from the answer
  // rather than empty.
  connect.reset();
  const Recorder rec = pairAs(*store, R"({"invite":"SERVERINVITE","server":true,"pub":")" + kPub + "\"}");
  ASSERT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.body(), "{\"token\":\"" + tokenOf(rec) + "\"}\n");
}

TEST_F(InvitePairingTest, AKindMismatchIsAWrongTryAndLeavesTheInviteUnused) {
  // A server's invite used without "server", then a person's invite used by a server.
  const std::string bodies[] = {R"({"invite":"SERVERINVITE","pub":")" + kPub + "\"}",
                                R"({"invite":"PERSONINVITE","server":true,"pub":")" + kPub + "\"}"};
  for (const auto& body : bodies) {
    // The first body leaves the address locked, so the second needs a store with no tries.
    rebuild();
    for (int i = 0; i < 5; ++i) expectRefused(pairAs(*store, body), 403, kBadInvite);
    // The mismatch is found before takeInvite is called, so someone who opens the link in the
    // wrong place does not spend the invite.
    EXPECT_EQ(takes, 0);
    EXPECT_FALSE(used);
    expectRefused(pairAs(*store, body), 429, kAddressLocked);
  }
  // Comes from another address, as the loop has just locked the first. The server invite still
  // works after all those refusals.
  expectPaired(
      pairAs(*store, R"({"invite":"SERVERINVITE","server":true,"pub":")" + kPub + "\"}", {.host = "192.168.1.99"}));
}

TEST_F(InvitePairingTest, AFriendsKeyMustBe32BytesOfBase64) {
  const std::string pubs[] = {"",
                              "not base64",
                              kPub.substr(0, 43),                          // padding missing
                              kPub.substr(0, 42) + "==",                   // 31 bytes
                              "AAAA" + kPub,                               // 35 bytes
                              kPub.substr(0, 10) + "-" + kPub.substr(11),  // URL alphabet
                              kPub.substr(0, 10) + " " + kPub.substr(11)};
  // Seven bad keys are more than the five wrong tries allowed, so the pairing at the end would be
  // refused if they counted.
  for (const auto& pub : pubs) {
    expectRefused(pairAs(*store, R"({"invite":"SERVERINVITE","server":true,"pub":")" + pub + "\"}"), 400,
                  "bad request\n");
  }
  // The key is checked before the invite is taken, so a bad one does not use it up.
  EXPECT_EQ(takes, 0);
  // None of them counted as a wrong try.
  expectPaired(pairAs(*store, R"({"invite":"SERVERINVITE","server":true,"pub":")" + kPub + "\"}"));
}

TEST_F(InvitePairingTest, AnUnknownInviteIsAWrongTry) {
  for (int i = 0; i < 5; ++i) expectRefused(pairAs(*store, R"({"invite":"NOSUCHINVITE"})"), 403, kBadInvite);
  // The invite is good this time, but the lock is checked first.
  expectRefused(pairAs(*store, R"({"invite":"PERSONINVITE"})"), 429, kAddressLocked);
}

TEST_F(PairingTest, WithoutAnInviteStoreEveryInviteIsUnknown) {
  // No invite hooks are set in this fixture; the store must answer as for an unknown invite
  // instead of calling them.
  expectRefused(pairAs(*store, R"({"invite":"PERSONINVITE"})"), 403, kBadInvite);
}

TEST_F(PairingTest, WithoutTelevisionPairingATicketIsNotFound) {
  // An unset ticket hook gives 404, unlike an unset invite hook, which gives the 403 of a bad
  // invite.
  expectRefused(pairAs(*store, R"({"ticket":"T1","proof":"p"})"), 404, "not found\n");
}

TEST_F(PairingTest, ATicketGoesToTelevisionPairingUnderTheSameLimits) {
  // Copies, because they are read after the call that carried the originals has ended.
  std::string seenTicket, seenProof, seenName;
  // The hook decides about the ticket and writes the answer. It adds a device through addDevice,
  // which returns the token, and reports a bad ticket through wrong(). The cookie is not its task,
  // yet the answer has to carry one.
  parts.pairByTicket = [&](http::ResponseWriter& w, const TicketCall& t) {
    seenTicket = std::string(t.ticket);
    seenProof = std::string(t.proof);
    seenName = std::string(t.name);
    if (t.ticket == "good") {
      const std::string token = t.addDevice(PairedDevice{.name = cleanName(t.name), .added = 1, .by = "Noa"});
      w.header().set("Content-Type", "application/json");
      (void)w.write("{\"token\":\"" + token + "\"}\n");
      return;
    }
    // Without this call the failed ticket would not count against the address, and the lock
    // checked below would never come.
    t.wrong();
    http::writeError(w, 403, "no");
  };
  rebuild();
  const Recorder ok = pairAs(*store, R"({"ticket":"good","proof":"pr","name":" Living room "})", {.tls = true});
  ASSERT_EQ(ok.status(), 200);
  EXPECT_EQ(seenProof, "pr");
  // The name arrives as it was sent, blanks included; cleaning it is left to the hook.
  EXPECT_EQ(seenName, " Living room ");
  EXPECT_TRUE(std::string(ok.sentHeader("Set-Cookie")).starts_with("vimbrel_device=" + tokenOf(ok) + ";"));
  EXPECT_TRUE(std::string(ok.sentHeader("Set-Cookie")).ends_with("; Secure"));
  auto d = store->recognise(tokenOf(ok));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->by, "Noa");
  EXPECT_EQ(d->name, "Living room");

  for (int i = 0; i < 5; ++i) EXPECT_EQ(pairAs(*store, R"({"ticket":"bad"})").status(), 403);
  // Clears the "bad" of the last try, so that an empty string afterwards shows that the hook was
  // not called.
  seenTicket.clear();
  expectRefused(pairAs(*store, R"({"ticket":"good"})"), 429, kAddressLocked);
  EXPECT_EQ(seenTicket, "") << "a locked address never reaches the hook";
}

}  // namespace
}  // namespace vimbrel::devices
