/*
 * Checks how profiles, sessions and per-profile viewing data turn into JSON and back, and the
 * rules for names, colours, PINs and session tokens. The JSON tests compare the exact text as well
 * as the round trip, so field order and which empty fields are left out are part of the stored
 * format. PINs and JSON meet in the damaged-hash test: a stored hash goes through decode, then
 * hasPIN and checkPIN, then encode and decode again. The tests share no state except the count of
 * hash runs, which is compared only as a difference.
 */
#include "profiles/profiles.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "devices/device.h"
#include "json/json.h"
#include "profiles/pin.h"
#include "profiles/userdata.h"

namespace vimbrel::profiles {
namespace {

// Gives n consecutive byte values starting at first: bytes(3, '\x80') is 80 81 82 in hex. Starting
// there makes a hash that is not valid UTF-8, so it survives JSON only if it is encoded.
std::string bytes(std::size_t n, char first) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(first + static_cast<char>(i)));
  return out;
}

TEST(ProfileJSON, FieldsInOrderAndEmptyOnesLeftOut) {
  // Id, name and colour are written even when empty; the other fields vanish when empty.
  Profile bare{.ID = "0123456789ab", .Name = "Ann", .Color = "#7c5cff"};
  EXPECT_EQ(*json::encode(bare), R"({"id":"0123456789ab","name":"Ann","color":"#7c5cff"})");

  Profile full{.ID = "0123456789ab",
               .Name = "Ann",
               .Color = "#7c5cff",
               .Avatar = "cat",
               .Salt = std::string(16, 'A'),
               .Hash = std::string(32, '\xff'),
               .Look = R"({"size":2,"bg":"none"})",
               .Level = "kids"};
  // 16 salt bytes are five groups of three plus one byte, so the base64 ends in "QQ=="; 32 hash
  // bytes leave two over, so it ends in a single "=".
  EXPECT_EQ(*json::encode(full),
            R"({"id":"0123456789ab","name":"Ann","color":"#7c5cff","avatar":"cat","salt":"QUFBQUFBQUFBQUFBQUFBQQ==",)"
            R"("hash":"//////////////////////////////////////////8=","look":{"size":2,"bg":"none"},"level":"kids"})");

  Profile back;
  ASSERT_TRUE(json::decode(*json::encode(full), back));
  // The look comes back as the same value; its keys are written in order once read.
  EXPECT_EQ(back.Look, R"({"bg":"none","size":2})");
  // Put the original spelling back so that the whole-struct comparison tests the remaining fields.
  back.Look = full.Look;
  EXPECT_EQ(back, full);
}

// Lengths 1 to 34 go through the three base64 padding cases many times, on both sides of the real
// sizes 16 and 32. Zero is not tried here because an empty secret is left out.
TEST(ProfileJSON, SecretsOfEveryLengthRoundTrip) {
  for (std::size_t n = 1; n <= 34; ++n) {
    Profile p{.ID = "x", .Salt = bytes(n, '\x01'), .Hash = bytes(n, '\x80')};
    Profile back;
    ASSERT_TRUE(json::decode(*json::encode(p), back)) << n;
    EXPECT_EQ(back.Salt, p.Salt) << n;
    EXPECT_EQ(back.Hash, p.Hash) << n;
  }
}

// A hash that cannot be read must keep the profile locked: never read as "no PIN".
TEST(ProfileJSON, DamagedHashKeepsTheProfileLocked) {
  const std::string salt = std::string(16, 's');
  const std::string good = hashPIN("1234", salt);
  // Each text fails differently. "QUFB" is valid base64 but gives only three bytes, "QQ=" is short
  // of padding, "QUFBQQ==QUFB" goes on after its padding, and the last is four bytes long, so a
  // length check alone would accept it.
  const char* damaged[] = {"not base64!", "QUFB", "QQ=", "====", "QUFBQQ==QUFB", "\xc3\xa9\xc3\xa9"};
  for (const char* text : damaged) {
    Profile p;
    // The salt is the base64 of the 16 's' bytes above, so only the hash is wrong. Decoding must
    // still succeed: one bad hash may not make the file unreadable.
    ASSERT_TRUE(json::decode(
        std::string(R"({"id":"a","salt":"c3Nzc3Nzc3Nzc3Nzc3Nzcw==","hash":)") + *json::encode(std::string(text)) + "}",
        p))
        << text;
    EXPECT_TRUE(p.hasPIN()) << text;
    EXPECT_FALSE(checkPIN("1234", p.Salt, p.Hash)) << text;
    // Written again and read again, it stays locked.
    Profile again;
    // An empty hash is not written at all, so a damaged one held as empty would come back here as
    // no PIN.
    ASSERT_TRUE(json::decode(*json::encode(p), again)) << text;
    EXPECT_TRUE(again.hasPIN()) << text;
    EXPECT_FALSE(checkPIN("1234", again.Salt, again.Hash)) << text;
  }
  Profile ok;
  // The counterpart: an intact hash taken through the same encode and decode still opens with its
  // PIN.
  ASSERT_TRUE(json::decode(*json::encode(Profile{.ID = "a", .Salt = salt, .Hash = good}), ok));
  EXPECT_TRUE(checkPIN("1234", ok.Salt, ok.Hash));
}

TEST(ProfileJSON, WrongTypesFailAndLookTakesAnyValue) {
  // Unlike a damaged hash string, a value of the wrong JSON type fails the decode.
  for (const char* text : {R"({"id":5})", R"({"hash":5})", R"({"salt":[]})", R"({"level":true})"}) {
    Profile p;
    EXPECT_FALSE(json::decode(text, p)) << text;
  }
  // Look holds raw JSON text, so a string keeps its quotes, while null becomes empty. The first
  // entry names the pair type and the other braces convert to it.
  for (auto [text, look] : {std::pair{R"({"look":[1,"a"]})", R"([1,"a"])"},
                            {R"({"look":"plain"})", R"("plain")"},
                            {R"({"look":7})", "7"},
                            {R"({"look":null})", ""}}) {
    Profile p;
    ASSERT_TRUE(json::decode(text, p)) << text;
    EXPECT_EQ(p.Look, look) << text;
  }
  // A look that is not JSON is left out rather than spoiling the whole file.
  Profile broken{.ID = "a", .Look = "{oops"};
  EXPECT_EQ(*json::encode(broken), R"({"id":"a","name":"","color":""})");
}

TEST(ProfileFileJSON, SeenTimesLeftOutWhenEmpty) {
  ProfileFile f;
  EXPECT_EQ(*json::encode(f), R"({"profiles":[],"sessions":{}})");
  f.profiles.push_back(Profile{.ID = "a", .Name = "A", .Color = "#000000"});
  f.sessions["k1"] = "a";
  f.sessionSeen["k1"] = 1700000000;
  const std::string text = *json::encode(f);
  EXPECT_EQ(
      text,
      R"({"profiles":[{"id":"a","name":"A","color":"#000000"}],"sessions":{"k1":"a"},"sessionSeen":{"k1":1700000000}})");
  ProfileFile back;
  ASSERT_TRUE(json::decode(text, back));
  EXPECT_EQ(back.profiles, f.profiles);
  EXPECT_EQ(back.sessions, f.sessions);
  EXPECT_EQ(back.sessionSeen, f.sessionSeen);
  // Compares addresses: find returns a pointer into the profiles vector, not to a copy, so adding
  // or removing profiles can invalidate it.
  EXPECT_EQ(back.find("a"), &back.profiles[0]);
  EXPECT_EQ(back.find("b"), nullptr);
}

TEST(UserDataJSON, PositionsAndListAlwaysWritten) {
  UserData d;
  EXPECT_EQ(*json::encode(d), R"({"progress":{},"list":{}})");
  // The empty string is a valid profile key and must survive the round trip.
  d.progress[""]["m1"] = Position{12.5, 1700000000};
  // Nineteen digits fit a signed 64-bit integer, and must be written out in full with no exponent.
  d.list["p1"]["t:1"] = 1700000000000000000;
  d.days["p1"]["2026-01-02"] = 60;
  d.titles["p1"]["t:1"] = 30.5;
  d.cwHidden["p1"]["t:2"] = 1700000001;
  const std::string text = *json::encode(d);
  EXPECT_EQ(text,
            R"({"progress":{"":{"m1":{"pos":12.5,"updated":1700000000}}},"list":{"p1":{"t:1":1700000000000000000}},)"
            R"("days":{"p1":{"2026-01-02":60}},"titles":{"p1":{"t:1":30.5}},"cwHidden":{"p1":{"t:2":1700000001}}})");
  UserData back;
  ASSERT_TRUE(json::decode(text, back));
  EXPECT_EQ(back, d);
}

TEST(Names, TrimmedAndCountedInCharacters) {
  const std::string e = "\xc3\xa9";              // é, 2 bytes
  const std::string han = "\xe6\x96\x87";        // 文, 3 bytes
  const std::string emoji = "\xf0\x9f\x98\x80";  // 4 bytes
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // The limit is 24 characters, not bytes: 24 emoji are 96 bytes and pass. A 25th character
  // refuses the name instead of cutting it. Blanks at the ends and controls go before counting, so
  // 30 bell characters and 24 letters pass. Only the escape byte itself is dropped, which leaves
  // "[31m" in the text.
  const Case cases[] = {
      {"Ann", "Ann"},
      {"  Ann \t\n", "Ann"},
      {"Ann Lee", "Ann Lee"},
      {"\xc2\xa0"
       "Ann\xe3\x80\x80",
       "Ann"},  // no-break space and ideographic space
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\xe2\x80\x83", std::nullopt},
      {std::string(24, 'a'), std::string(24, 'a')},
      {std::string(25, 'a'), std::nullopt},
      {" " + std::string(24, 'a') + " ", std::string(24, 'a')},
      {times(e, 24), times(e, 24)},
      {times(e, 25), std::nullopt},
      {times(han, 24), times(han, 24)},
      {times(emoji, 24), times(emoji, 24)},
      {times(emoji, 25), std::nullopt},
      // Bytes that are not UTF-8 count one character each, and never read past the end.
      {std::string(24, '\xff'), std::string(24, '\xff')},
      {std::string(25, '\xff'), std::nullopt},
      {"ab\xe6\x96", "ab\xe6\x96"},
      // Controls and direction marks go; a tab is a blank.
      {std::string("An\0n", 4), "Ann"},
      {"\x1b[31mAnn\r\n", "[31mAnn"},
      {"A\tnn", "A nn"},
      {"Ann\xc2\x85", "Ann"},              // U+0085
      {"\xe2\x80\xae" "Ann\xe2\x81\xa9", "Ann"},  // U+202E, U+2069
      {"\x01\x02\x7f", std::nullopt},
      {std::string(30, '\x07') + std::string(24, 'a'), std::string(24, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanName(c.in), c.out) << c.in;
}

TEST(Names, ColoursAndPictures) {
  for (const char* ok : {"#7c5cff", "#ABCDEF", "#000000"}) EXPECT_TRUE(validColor(ok)) << ok;
  for (const char* bad : {"7c5cff", "#7c5cf", "#7c5cff0", "#7c5cfg", "", "#"}) EXPECT_FALSE(validColor(bad)) << bad;
  for (const char* ok : {"", "cat", "abcdefghijklmnop"}) EXPECT_TRUE(validAvatar(ok)) << ok;
  // Sixteen lowercase letters pass and seventeen do not; dots and slashes are refused, so an
  // avatar name cannot form a path.
  for (const char* bad : {"Cat", "cat1", "abcdefghijklmnopq", "../x", "c t"}) EXPECT_FALSE(validAvatar(bad)) << bad;
  EXPECT_EQ(levelAge("kids"), 7);
  EXPECT_EQ(levelAge("teens"), 14);
  // An unknown level gives no age at all, the same as an empty one.
  EXPECT_EQ(levelAge(""), std::nullopt);
  EXPECT_EQ(levelAge("adults"), std::nullopt);
}

TEST(Pins, FourToEightDigits) {
  for (const char* ok : {"1234", "00000000", "12345"}) EXPECT_TRUE(validPIN(ok)) << ok;
  // The last entry is four Arabic-Indic digits, eight bytes in UTF-8, so its byte length is in
  // range and only a test for ASCII digits refuses it.
  for (const char* bad : {"", "123", "123456789", "12a4", " 1234", "١٢٣٤"}) EXPECT_FALSE(validPIN(bad)) << bad;
}

TEST(Pins, KnownHashAndConstantTimeCheck) {
  // PBKDF2-HMAC-SHA-256, 100,000 iterations, 32 bytes.
  const std::string salt = "0123456789abcdef";
  // A fixed result: if the iteration count or the use of the salt changed, PINs already stored
  // would stop matching.
  EXPECT_EQ(text::hexLower(hashPIN("1234", salt)), "63ae45d12dbcbbb1bac0978fb98ff5e8266e04fc3d5b000c019d56279e7a146f");

  auto sealed = sealPIN("4321");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->salt.size(), 16u);
  EXPECT_EQ(sealed->hash.size(), 32u);
  // Sealing the same PIN twice gives a different salt.
  EXPECT_NE(sealPIN("4321")->salt, sealed->salt);
  EXPECT_TRUE(checkPIN("4321", sealed->salt, sealed->hash));
  EXPECT_FALSE(checkPIN("4322", sealed->salt, sealed->hash));
  EXPECT_FALSE(checkPIN("", sealed->salt, sealed->hash));
  // A hash that is a correct prefix, one byte short, must not match.
  EXPECT_FALSE(checkPIN("4321", sealed->salt, sealed->hash.substr(0, 31)));

  // An empty PIN is a success with empty salt and hash, which is how a PIN is removed; "12" is an
  // error instead.
  auto cleared = sealPIN("");
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->salt.empty());
  EXPECT_TRUE(cleared->hash.empty());
  EXPECT_FALSE(sealPIN("12"));
  EXPECT_FALSE(sealPIN("abcd"));
}

TEST(Pins, TooLongIsWrongWithoutHashing) {
  auto sealed = sealPIN("12345678");
  ASSERT_TRUE(sealed);
  // Read after sealing, so the difference covers only the checks below.
  const std::uint64_t before = hashPINRuns();
  EXPECT_FALSE(checkPIN("123456789", sealed->salt, sealed->hash));
  EXPECT_FALSE(checkPIN(std::string(100000, '1'), sealed->salt, sealed->hash));
  EXPECT_EQ(hashPINRuns(), before);
  EXPECT_TRUE(checkPIN("12345678", sealed->salt, sealed->hash));
  // Exactly one run for the longest allowed PIN, which also shows that the counter moves when a
  // hash is made.
  EXPECT_EQ(hashPINRuns(), before + 1);
}

TEST(Tokens, RandomHexAndSessionKeys) {
  EXPECT_EQ(kSessionLabel.size(), 16u);
  const std::string a = randomHex(16);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(randomHex(16), a);
  // The argument counts random bytes, and each becomes two hex digits.
  EXPECT_EQ(randomHex(6).size(), 12u);
  EXPECT_EQ(randomBytes(16).size(), 16u);
  // The key is a SHA-256 over the label and the token, so the same token gives the same key;
  // changing the label would orphan stored sessions.
  EXPECT_EQ(sessionKey(a), devices::sha256Hex("vimbrel-session:", a));
  EXPECT_NE(sessionKey(a), sessionKey(randomHex(16)));
  EXPECT_EQ(sessionKey("").size(), 64u);
}

}  // namespace
}  // namespace vimbrel::profiles
