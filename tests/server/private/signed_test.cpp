// Signed requests and bare keys: who a request is, the one use of a nonce, the time
// stamp's window, a phone learning its signing keys, and the table of used nonces.
#include "devices/device.h"
#include "phones_support.h"
#include "server/front/marks.h"
#include "support/files.h"

namespace vimbrel::server::testing_phones {
namespace {

// The tests run a phones store over a private.json in a temporary folder, with a clock the tests
// move by hand. A phone is linked, or written into the file directly as an older record, and then
// requests are put to the store with a bare key, a signature or both. A signature passes only if
// it checks against one of the phone's stored sigs, its stamp is near the clock and its nonce is
// unused by that phone. Reopening the store shows what was saved to the file and what lived in
// memory only.
const std::string kList = "/api/private";

TEST(PrivateSigned, ASignedRequestIsThePhoneOnceAndMarksItSigned) {
  PhonesStore s;
  const testing::PhoneSigner phone = s.linkPhone();
  // Before it signs, its bare key is enough where no signature is required.
  auto bare = s.who("GET", kList, s.bareKey(phone), false);
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->signedRequest);
  // The last argument says whether a signature is required: the bare key that passed just above
  // with false is refused with true.
  EXPECT_FALSE(s.who("GET", kList, s.bareKey(phone), true));

  // The headers are kept in a variable so that the same nonce can be sent a second time below;
  // signedWho would sign anew.
  auto headers = s.signedHeaders(phone, {.target = kList});
  auto who = s.who("GET", kList, headers);
  ASSERT_TRUE(who);
  EXPECT_TRUE(who->signedRequest);
  EXPECT_EQ(who->keyHash, testing::sha256Of(phone.key));
  // This mark is what closes the bare key from here on. It is saved with the phone's record, so
  // the reopened store refuses the key too.
  EXPECT_TRUE(s.store->snapshot().phones.begin()->second.signedOnce);
  // The same request again is a replay.
  EXPECT_FALSE(s.who("GET", kList, headers));
  // Signed once, the bare key opens nothing, from the header or the cookie.
  EXPECT_FALSE(s.who("GET", kList, s.bareKey(phone), false));
  EXPECT_FALSE(s.who("GET", kList, {{"Cookie", "vimbrel_private=" + phone.key}}, false));
  // That holds over a start of the server.
  s.reopen();
  EXPECT_FALSE(s.who("GET", kList, s.bareKey(phone), false));
  EXPECT_TRUE(s.signedWho(phone, {.target = kList}));
}

TEST(PrivateSigned, APhoneMaySignWithTheKeysOfItsKeysBytes) {
  PhonesStore s;
  testing::PhoneSigner phone = s.linkPhone();
  // This switches the signer to its other way of making a signing key. A phone's record holds two
  // sigs, so a signature made either way checks.
  phone.overBytes = true;
  EXPECT_TRUE(s.signedWho(phone, {.target = kList}));
}

TEST(PrivateSigned, WhatTheSignatureCoversCannotChange) {
  PhonesStore s;
  const testing::PhoneSigner phone = s.linkPhone();
  const std::string target = "/api/media/abc/file?x=1";
  struct Case {
    std::string method, sentTarget;
  };
  // The method and the whole target are covered as sent. HEAD does not pass for GET, and %31 is
  // refused although it decodes to the same 1, so the target must not be decoded before the check.
  for (const Case& c : {Case{"GET", "/api/media/abc/file?x=2"}, Case{"POST", target}, Case{"HEAD", target},
                        Case{"GET", "/api/media/abc/file?x=1&y=2"}, Case{"GET", "/api/media/abd/file?x=1"},
                        Case{"GET", "/api/media/abc/file?x=%31"}}) {
    // Signing again for each case gives it a nonce of its own, so a refusal cannot be mistaken for
    // a replay.
    auto headers = s.signedHeaders(phone, {.method = "GET", .target = target});
    EXPECT_FALSE(s.who(c.method, c.sentTarget, headers)) << c.method << " " << c.sentTarget;
  }
  EXPECT_TRUE(s.signedWho(phone, {.target = target}));
}

TEST(PrivateSigned, TheTimeStampMustBeWithinFiveMinutes) {
  PhonesStore s;
  const testing::PhoneSigner phone = s.linkPhone();
  struct Case {
    std::int64_t offset;
    bool ok;
  };
  // Both edges count as inside: 300 seconds either way passes and 301 does not. The stamp is part
  // of what is signed here, so the window alone decides.
  for (const Case c : {Case{-86400, false}, Case{86400, false}, Case{-301, false}, Case{301, false}, Case{-300, true},
                       Case{300, true}, Case{0, true}}) {
    EXPECT_EQ(s.signedWho(phone, {.target = kList, .stamp = s.now + c.offset}), c.ok) << c.offset;
  }
}

TEST(PrivateSigned, MalformedSignaturesAreRefused) {
  PhonesStore s;
  const testing::PhoneSigner phone = s.linkPhone();
  const std::string good = phone.header("GET", kList, s.now, "00000000000000aa");
  // The signature is the part after the last comma; head keeps everything before it, comma
  // included, so that a changed signature can be put behind good fields.
  const std::string sig = good.substr(good.rfind(',') + 1);
  const std::string head = good.substr(0, good.rfind(',') + 1);
  std::string upper = sig;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // In order: a signature one character short, one too long, in upper case, not hexadecimal, and
  // with its last digit changed; then a header without stamp and nonce, a stamp with a plus sign,
  // and a nonce in upper case.
  for (const std::string& bad : {head + sig.substr(1), head + sig + "0", head + upper, head + std::string(64, 'z'),
                                 head + sig.substr(0, 63) + (sig[63] == '0' ? "1" : "0"), "v1," + sig,
                                 phone.headerWith("GET", kList, "+" + std::to_string(s.now), "00000000000000ab"),
                                 phone.headerWith("GET", kList, std::to_string(s.now), "0000000000000ABC")}) {
    EXPECT_FALSE(s.who("GET", kList, {{"X-Vimbrel-Private-Sig", bad}})) << bad;
  }
  // Several of the refused headers carried this same nonce, so its passing now also shows that a
  // refused request does not use up its nonce.
  EXPECT_TRUE(s.who("GET", kList, {{"X-Vimbrel-Private-Sig", good}}));
}

TEST(PrivateSigned, NoncesAreUsedUpPerPhone) {
  PhonesStore s;
  const testing::PhoneSigner a = s.linkPhone("A"), b = s.linkPhone("B");
  const std::string nonce = "0123456789abcdef0123";
  EXPECT_TRUE(s.signedWho(a, {.target = kList, .nonce = nonce}));
  EXPECT_TRUE(s.signedWho(b, {.target = kList, .nonce = nonce}));
  // Again within ten minutes, even with a new time stamp and for another address: refused.
  s.now += 100;
  // The request is signed afresh with a current stamp, so the used nonce is the only reason left
  // to refuse it.
  EXPECT_FALSE(s.signedWho(a, {.target = "/api/media/x/file", .nonce = nonce}));
  EXPECT_FALSE(s.signedWho(b, {.target = kList, .nonce = nonce}));
}

TEST(PrivateSigned, AFullTableOfLiveNoncesRefusesSignedRequests) {
  PrivateLimits limits;
  limits.nonces = 3;
  PhonesStore s(limits);
  const testing::PhoneSigner phone = s.linkPhone();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(s.signedWho(phone, {.target = kList}));
  // A full table refuses the newcomer instead of dropping a live nonce, because a dropped one
  // could be replayed while its stamp still holds.
  EXPECT_FALSE(s.signedWho(phone, {.target = kList}));
  EXPECT_EQ(s.store->nonceCount(), 3u);
  // Once they run out, there is room again.
  s.now += 601;
  // A request stamped 300 seconds ahead stays inside the window for 600 seconds, which is why
  // nonces are held for ten minutes. At 601 the three old ones are cleared and only the new one is
  // counted.
  EXPECT_TRUE(s.signedWho(phone, {.target = kList}));
  EXPECT_EQ(s.store->nonceCount(), 1u);
}

TEST(PrivateSigned, AnUnknownPhoneOrKeyIsNobody) {
  PhonesStore s;
  s.linkPhone();
  const testing::PhoneSigner stranger{.key = std::string(64, 'e'), .overBytes = false};
  EXPECT_FALSE(s.signedWho(stranger, {.target = kList}));
  EXPECT_FALSE(s.who("GET", kList, s.bareKey(stranger), false));
  EXPECT_FALSE(s.who("GET", kList, {}, false));
  EXPECT_EQ(s.store->nonceCount(), 0u);  // a signature that does not check uses up nothing
}

TEST(PrivateSigned, KeysOutsideTheirLengthsCountForNothing) {
  PhonesStore s;
  // Phones linked long ago with keys of 31 and 257 characters: such keys are never read.
  for (std::size_t n : {31u, 257u}) {
    const std::string key(n, 'k');
    // The file links exactly this key's hash, so nothing but the key's length can be the reason
    // for the refusal.
    testing::writeFile(s.data / "private.json",
                       R"({"phones":{")" + testing::sha256Of(key) + R"(":{"name":"Old","added":1}},"pos":{}})");
    s.reopen();
    EXPECT_FALSE(s.who("GET", kList, {{"X-Vimbrel-Private", key}}, false)) << n;
  }
}

TEST(PrivateSigned, APhoneLinkedBeforeSigningLearnsItsKeysFromItsKey) {
  PhonesStore s;
  const std::string key(64, '7');
  // The record holds the hash of the key, from which no signing key can be worked out. The store
  // has to see the plain key once before it can check a signature.
  testing::writeFile(s.data / "private.json",
                     R"({"phones":{")" + testing::sha256Of(key) + R"(":{"name":"Old phone","added":5}},"pos":{}})");
  s.reopen();
  const testing::PhoneSigner phone{.key = key, .overBytes = false};
  // No sigs yet: its signature checks against nothing.
  EXPECT_FALSE(s.signedWho(phone, {.target = kList}));
  EXPECT_TRUE(s.who("GET", kList, s.bareKey(phone), false));
  EXPECT_EQ(s.store->snapshot().phones.at(testing::sha256Of(key)).sigs.size(), 2u);
  // The learned sigs are written to the file at once, not only held in memory.
  EXPECT_NE(testing::fileText(s.data / "private.json").find("\"sigs\""), std::string::npos);
  EXPECT_TRUE(s.signedWho(phone, {.target = kList}));
}

TEST(PrivateSigned, AKeySentWithASignatureTeachesTheSigsToo) {
  PhonesStore s;
  const std::string key(64, '8');
  testing::writeFile(s.data / "private.json",
                     R"({"phones":{")" + testing::sha256Of(key) + R"(":{"name":"Old phone","added":5}},"pos":{}})");
  s.reopen();
  const testing::PhoneSigner phone{.key = key, .overBytes = true};
  auto headers = s.signedHeaders(phone, {.target = kList});
  // The plain key has to be used before the signature is checked: the same signature alone would
  // find no sigs to check against.
  headers.emplace_back("X-Vimbrel-Private", key);
  EXPECT_TRUE(s.who("GET", kList, headers));
}

TEST(PrivateSigned, AGuestDeviceIsNeverAPhone) {
  PhonesStore s;
  const testing::PhoneSigner phone = s.linkPhone();
  devices::PairedDevice guest;
  guest.guest = true;
  // Both kinds of proof are ones the store accepts from this phone, so the guest mark alone causes
  // the refusal.
  for (auto headers : {s.bareKey(phone), s.signedHeaders(phone, {.target = kList})}) {
    auto r = testing::makeRequest(
        {.method = "GET", .target = kList, .headers = headers, .body = "", .remoteAddr = kPhoneAddress});
    r.setMark(guestKey, guest);
    EXPECT_FALSE(s.store->privateWho(r, false));
    EXPECT_FALSE(s.store->privateOK(r, s.film.ID));
  }
}

TEST(PrivateSigned, ForgettingPhonesUnlinksEveryOneButKeepsPositions) {
  PhonesStore s;
  const testing::PhoneSigner a = s.linkPhone("A"), b = s.linkPhone("B");
  s.store->store(s.film.ID, 42);
  EXPECT_TRUE(s.signedWho(a, {.target = kList}));
  s.store->forgetPhones();
  // The nonces go with the phones they were counted for.
  EXPECT_EQ(s.store->nonceCount(), 0u);
  EXPECT_FALSE(s.signedWho(a, {.target = kList}));
  EXPECT_FALSE(s.who("GET", kList, s.bareKey(b), false));
  // Reopening shows that both the unlinking and the kept position are in the file.
  s.reopen();
  EXPECT_TRUE(s.store->snapshot().phones.empty());
  EXPECT_EQ(s.store->position(s.film.ID), 42);
}

}  // namespace
}  // namespace vimbrel::server::testing_phones
