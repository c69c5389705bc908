/*
 * Checks the helpers beneath device pairing on their own, most of them with no store involved: the
 * hashes derived from a token, the random secrets, the JSON form of a paired device, name
 * cleaning, finding the token in a request, and expiry. The derived values build on one another: a
 * token gives the id and, through sealDevice, the two stored hashes, and the proof is then made
 * from the stored proofKey, not from the token. Expected hashes and JSON texts are written out in
 * full, so a change of label, field order or escaping shows up here.
 */
#include "devices/device.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "devices/store.h"
#include "support/http_testing.h"

namespace vimbrel::devices {
namespace {

// The 24 bytes 00 to 17 in hex, 48 digits, which is the shape newToken gives.
const std::string kToken = "000102030405060708090a0b0c0d0e0f1011121314151617";

TEST(DeviceHashes, LabelsHaveTheirFixedLengths) {
  // A label is hashed directly in front of the secret, so one character more or less in it changes
  // what is derived with it.
  EXPECT_EQ(kIdLabel.size(), 11u);
  EXPECT_EQ(kAuthLabel.size(), 13u);
  EXPECT_EQ(kProofLabel.size(), 14u);
  EXPECT_EQ(kProveLabel.size(), 17u);
}

TEST(DeviceHashes, Sha256HexHashesLabelThenSecret) {
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  // All three splits give the digest of "abc": label and secret are simply joined, with no
  // separator or length between them.
  EXPECT_EQ(sha256Hex("", "abc"), abc);
  EXPECT_EQ(sha256Hex("ab", "c"), abc);
  EXPECT_EQ(sha256Hex("abc", ""), abc);
}

// Values computed independently; stored files and clients depend on them.
TEST(DeviceHashes, DerivedValuesOfAKnownToken) {
  // The id is 16 hex digits, while each of the hashes below has 64.
  EXPECT_EQ(deviceID(kToken), "dcc012e81801567a");
  const PairedDevice d = sealDevice(kToken, PairedDevice{.name = "TV"});
  EXPECT_EQ(d.authHash, "04802df7f8ac3876f6ddbfdd3b213b83787c1b4e7dfea72b8b70c481fb0c5759");
  EXPECT_EQ(d.proofKey, "191f62f4383b00be322f460e0b190f6b53e0a883adbdf849e5d38e46c7bc5f29");
  EXPECT_EQ(d.name, "TV");
  EXPECT_EQ(proofFor(d.proofKey, "nonce123", "https://example.test"),
            "2cd24c559930808783c6dbbe4be4f9959690aa68ccb430b30881942c5958a171");
}

TEST(DeviceHashes, ProofNeedsAHexKey) {
  // In turn: empty, an odd number of digits, no hex digit at all, one bad digit, and an even
  // length with a blank inside.
  for (const char* key : {"", "abc", "zz", "0g", "12 4"}) {
    EXPECT_EQ(proofFor(key, "n", "o"), std::nullopt) << key;
  }
  // Upper-case hex is hex too, and gives the same proof.
  EXPECT_EQ(proofFor("ABCDEF", "n", "o"), proofFor("abcdef", "n", "o"));
  // The last argument is part of what is proved, so a proof made for one value does not serve for
  // another.
  EXPECT_NE(proofFor("abcdef", "n", "o"), proofFor("abcdef", "n", "p"));
}

TEST(DeviceHashes, ShortID) {
  // The first eight characters; an id with fewer is returned as it is.
  EXPECT_EQ(shortID("dcc012e81801567a"), "dcc012e8");
  EXPECT_EQ(shortID("abc"), "abc");
  EXPECT_EQ(shortID(""), "");
}

TEST(DeviceSecrets, TokensAre48LowerHexAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string t = newToken();
    ASSERT_EQ(t.size(), 48u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
    seen.insert(t);
  }
  // A set drops repeats, so fewer than 50 entries would mean that a token came twice.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(DeviceSecrets, RandomDigitsAreEvenlySpread) {
  EXPECT_EQ(randomDigits(0), "");
  EXPECT_EQ(randomDigits(6).size(), 6u);
  // 20,000 digits: each expected 2,000 times (sd ~42); a byte taken modulo 10 would put
  // 0-5 near 2,031 and 6-9 near 1,953, so the bounds allow chance but no gross skew.
  const std::string digits = randomDigits(20000);
  ASSERT_EQ(digits.size(), 20000u);
  std::map<char, int> counts;
  for (char c : digits) {
    // An assertion, since a stray character would also spoil the counts below.
    ASSERT_TRUE(c >= '0' && c <= '9') << int(c);
    ++counts[c];
  }
  // The map holds just the characters that occurred. Without this check a digit that never came up
  // would have no entry, and the loop below would pass over it.
  ASSERT_EQ(counts.size(), 10u);
  for (const auto& [digit, n] : counts) {
    // The bounds lie 250 either side of 2,000, about six standard deviations, so chance alone
    // hardly ever fails the test.
    EXPECT_GT(n, 1750) << digit;
    EXPECT_LT(n, 2250) << digit;
  }
}

TEST(DeviceSecrets, SameSecret) {
  EXPECT_TRUE(sameSecret("123456", "123456"));
  EXPECT_FALSE(sameSecret("123456", "123457"));
  // A matching start is not enough; the lengths must agree too.
  EXPECT_FALSE(sameSecret("123456", "12345"));
  EXPECT_FALSE(sameSecret("", "1"));
  EXPECT_TRUE(sameSecret("", ""));
}

TEST(DeviceJson, LeavesOutEmptyFieldsInTableOrder) {
  // The id is set here but is missing from the expected text: it is not written with the device's
  // fields.
  const PairedDevice minimal{.name = "TV", .added = 5, .seen = 7, .authHash = "aa", .proofKey = "bb", .id = "short"};
  EXPECT_EQ(json::encode(minimal).value(), R"({"name":"TV","added":5,"seen":7,"authHash":"aa","proofKey":"bb"})");
  // "name" and "added" are written even when empty or zero; the other fields are left out then.
  EXPECT_EQ(json::encode(PairedDevice{}).value(), R"({"name":"","added":0})");

  const PairedDevice full{.name = "Dana's <server>",
                          .added = 1,
                          .guest = true,
                          .folders = {"/srv/films"},
                          .kbps = 2000,
                          .server = true,
                          .screens = 3,
                          .downloads = true,
                          .pub = "cHVi",
                          .seen = 2,
                          .by = "Noa",
                          .authHash = "aa",
                          .proofKey = "bb"};
  const std::string text = json::encode(full).value();
  EXPECT_EQ(text, R"({"name":"Dana's \u003cserver\u003e","added":1,"guest":true,"folders":["/srv/films"],"kbps":2000,)"
                  R"("server":true,"screens":3,"downloads":true,"pub":"cHVi","seen":2,"by":"Noa","authHash":"aa",)"
                  R"("proofKey":"bb"})");
  PairedDevice back;
  ASSERT_TRUE(json::decode(text, back));
  EXPECT_EQ(back, full);
}

// The profile a device chose last is written only once it has one, between "by" and the
// hashes; a file written before there was such a field reads as "none chosen", and a
// field this reader does not know is passed over.
TEST(DeviceJson, TheLastProfileIsWrittenOnlyOnceSet) {
  PairedDevice d{.name = "TV", .added = 5, .by = "Noa", .authHash = "aa"};
  EXPECT_EQ(json::encode(d).value(), R"({"name":"TV","added":5,"by":"Noa","authHash":"aa"})");
  d.profile = "0123456789ab";
  const std::string text = json::encode(d).value();
  EXPECT_EQ(text, R"({"name":"TV","added":5,"by":"Noa","profile":"0123456789ab","authHash":"aa"})");
  PairedDevice back;
  ASSERT_TRUE(json::decode(text, back));
  EXPECT_EQ(back, d);

  PairedDevice old;
  ASSERT_TRUE(json::decode(R"({"name":"TV","added":5,"by":"Noa","authHash":"aa"})", old));
  EXPECT_EQ(old.profile, "");
  PairedDevice later;
  // The unknown "screen" holds an object, which must be skipped as a whole for the "authHash"
  // after it to be read.
  ASSERT_TRUE(json::decode(R"({"name":"TV","added":5,"profile":"0123456789ab","screen":{"w":4},"authHash":"aa"})",
                           later));
  EXPECT_EQ(later.profile, "0123456789ab");
  EXPECT_EQ(later.authHash, "aa");
  EXPECT_FALSE(json::decode(R"({"profile":7})", later));
}

TEST(DeviceJson, WrongTypesFail) {
  PairedDevice d;
  // Just the result of decode is checked, so one device can serve all three calls.
  EXPECT_FALSE(json::decode(R"({"name":5})", d));
  EXPECT_FALSE(json::decode(R"({"seen":"yesterday"})", d));
  EXPECT_FALSE(json::decode(R"({"folders":"/srv"})", d));
}

TEST(DeviceNames, CleanName) {
  // The limit is 60 bytes, not letters. Blanks are trimmed before the cut and again after it: 59
  // blanks, "x" and 60 letters give "x" and 59 letters, where cutting first would leave "x" alone.
  const std::string a60(60, 'a');
  const std::string a58(58, 'a');
  const std::string a59(59, 'a');
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Phone", "Phone"},
      {"  Living room TV \t\n", "Living room TV"},
      {"", "Device"},
      {" \t ", "Device"},
      {a60 + "bcd", a60},
      {a58 + "\xc3\xa9", a58 + "\xc3\xa9"},  // 60 bytes: kept whole
      {a59 + "\xc3\xa9", a59},               // the cut would split the letter
      {a58 + "\xe2\x82\xac", a58},           // a three-byte sign across the cut
      {std::string(59, ' ') + "x" + a60, "x" + a59},
      {"a" + std::string(59, ' ') + "bc", "a"},  // the cut leaves no trailing blank
  };
  for (const auto& c : cases) EXPECT_EQ(cleanName(c.in), c.want) << "[" << c.in << "]";
}

TEST(DeviceToken, CookieThenHeaderThenQuery) {
  struct Case {
    vimbrel::testing::RequestSpec spec;
    std::string want;
  } cases[] = {
      {{.target = "/api/library?auth=q"}, "q"},
      {{.target = "/api/library?auth=q", .headers = {{"X-Vimbrel-Device", "h"}}}, "h"},
      {{.target = "/api/library?auth=q", .headers = {{"X-Vimbrel-Device", "h"}, {"Cookie", "vimbrel_device=c"}}}, "c"},
      {{.target = "/?auth=q", .headers = {{"Cookie", "vimbrel_device=; other=1"}, {"X-Vimbrel-Device", ""}}}, "q"},
      {{.target = "/", .headers = {{"Cookie", "vimbrel_device=; vimbrel_device=second"}}}, "second"},
      {{.target = "/?auth=a&auth=b"}, "a"},
      {{.target = "/"}, ""},
  };
  // An empty cookie or header counts as absent and the search goes on to the next place. Of two
  // cookies with the same name the first that is not empty wins, and of two query values the
  // first.
  for (const auto& c : cases) {
    const http::Request r = vimbrel::testing::makeRequest(c.spec);
    EXPECT_EQ(deviceToken(r), c.want) << c.spec.target;
  }
}

TEST(DeviceExpiry, NeverSeenNeverExpires) {
  const std::int64_t now = 1'700'000'000;
  // A seen of 0 means never noted, not seen in 1970, so the device does not count as idle.
  EXPECT_FALSE(expiredDevice(now, PairedDevice{.seen = 0}));
  // Idle for exactly kDeviceIdle is still in time; one second more expires the device.
  EXPECT_FALSE(expiredDevice(now, PairedDevice{.seen = now - kDeviceIdle}));
  EXPECT_TRUE(expiredDevice(now, PairedDevice{.seen = now - kDeviceIdle - 1}));
}

}  // namespace
}  // namespace vimbrel::devices
