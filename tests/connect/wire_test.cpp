/*
 * Checks connect's wire functions (codes, ids, keys, signed bodies, sealed records) against a
 * second implementation in Python as well as against fixed values. A test builds a request, passes
 * it through independent() and reads the answer with str() and yes(). Bodies go both ways: some
 * are made here and checked there, and a sealed record is made there and opened here. The fixed
 * seed kSeed is the only state the tests share.
 */
#include "connect/wire.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdio>
#include <string>

#include "base/text.h"
#include "crypto/crypto.h"
#include "json/json.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vimbrel::connect {
namespace {

// Runs the independent computation (independent_connect.py, Python's cryptography) on
// one request and gives its answer.
boost::json::object independent(const boost::json::object& request) {
  // The request travels in a file, and only the file's path goes into the shell command, so quotes
  // in the JSON need no escaping.
  testing::TempDir dir;
  const std::string in = dir / "request.json";
  EXPECT_TRUE(testing::writeFile(in, boost::json::serialize(request)));
  // With 2>&1 a Python traceback lands in the same text as the answer, so the failure messages
  // below can print it.
  const std::string cmd =
      "python3 " VIMBREL_SOURCE_DIR "/tests/connect/independent_connect.py < '" + in + "' 2>&1";
  std::string out;
  // If popen fails, out stays empty and the parse below reports the failure.
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    // Reads to the end of the output before pclose. Appending by count keeps the text right, since
    // fread adds no terminating zero.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << out;
  }
  Result<boost::json::value> v = json::parse(out);
  // An empty object lets the caller go on: str() then gives "" and yes() gives false, so its
  // expectations fail without a crash.
  if (!v || !v->is_object()) {
    ADD_FAILURE() << "the independent computation answered: " << out;
    return {};
  }
  return v->as_object();
}

// A missing member and one of another type both give "", so a comparison with a real value fails
// instead of throwing.
std::string str(const boost::json::object& o, const char* key) {
  const boost::json::value* v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}
// Only a JSON true counts. A missing member, a number or the text "true" gives false.
bool yes(const boost::json::object& o, const char* key) {
  const boost::json::value* v = o.if_contains(key);
  return v != nullptr && v->is_bool() && v->as_bool();
}

// 64 hex digits make the 32 bytes of an Ed25519 seed. It is fixed so that both implementations can
// sign with the same key.
const std::string kSeed = text::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60").value();

// The bytes show the mask at work: 0x00 and 0x20 both give 2, 0x01 and 0x21 both give 3, and 0x1f
// and 0xff both give Z. The explicit length 9 is needed because the literal starts with a zero
// byte.
TEST(WireCodes, AreNineLettersOfTheAlphabet) {
  // Each byte's low five bits pick the letter.
  EXPECT_EQ(codeOf(std::string("\x00\x01\x1f\x20\x21\xff\x08\x10\x18", 9)), "23Z23ZAJS");
  // newCode() gives a different code each time, so many draws are checked; a single one could miss
  // a bad letter by luck.
  for (int i = 0; i < 200; ++i) {
    const std::string code = newCode().value();
    EXPECT_TRUE(validCode(code)) << code;
  }
  // plain is what plainCode must give for typed; nullopt means the text is refused.
  struct Case {
    const char* typed;
    std::optional<std::string> plain;
  };
  const Case cases[] = {
      {"K7Q-4M2-X9T", "K7Q4M2X9T"},
      {"  k7q 4m2\tx9t \n", "K7Q4M2X9T"},
      {"K7Q4M2X9T", "K7Q4M2X9T"},
      {"K7Q-4M2-X9", std::nullopt},    // 8 letters
      {"K7Q-4M2-X9TT", std::nullopt},  // 10 letters
      {"K7Q-4M2-X0T", std::nullopt},   // 0 is not one of the letters
      {"K7Q-4M2-XIT", std::nullopt},   // nor I
      {"K7Q_4M2_X9T", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(plainCode(c.typed), c.plain) << c.typed;
  EXPECT_EQ(shownCode("K7Q4M2X9T"), "K7Q-4M2-X9T");
}

TEST(WireIds, MatchTheIndependentDerivation) {
  // Besides a mixed code, the two codes made only of the alphabet's first letter, 2, and its last,
  // Z.
  for (const char* code : {"K7Q4M2X9T", "222222222", "ZZZZZZZZZ"}) {
    // Ids are compared as text, keys as lower-case hex because recordKey and ticketKey give raw
    // bytes.
    const boost::json::object want = independent({{"kind", "derive"}, {"code", code}});
    EXPECT_EQ(recordId(code), str(want, "recordId")) << code;
    EXPECT_EQ(text::hexLower(recordKey(code)), str(want, "recordKey")) << code;
    EXPECT_EQ(ticketId(code), str(want, "ticketId")) << code;
    EXPECT_EQ(text::hexLower(ticketKey(code)), str(want, "ticketKey")) << code;
    EXPECT_TRUE(validId(recordId(code)));
  }
  // One code must lead to different ids for a record and a ticket, or the two would share one
  // place at the service.
  EXPECT_NE(recordId("K7Q4M2X9T"), ticketId("K7Q4M2X9T"));
  // Three near misses: one digit short, upper case, and g, the first letter after the hex digits.
  EXPECT_FALSE(validId(std::string(63, 'a')));
  EXPECT_FALSE(validId(std::string(64, 'A')));
  EXPECT_FALSE(validId(std::string(64, 'g')));
}

TEST(WireRegister, IsOpenedAndVerifiedIndependently) {
  const std::string code = "K7Q4M2X9T";
  // 24 hex digits make a 12-byte nonce. Passing it in fixes the box, so the other side can be
  // asked for the same one.
  const std::string nonce = text::fromHex("000102030405060708090a0b").value();
  for (const bool ticket : {false, true}) {
    const std::string plain = ticket ? R"({"a":"https://203.0.113.5","i":"ABCDEFGHJKLM","v":1})" : "https://203.0.113.5";
    // The id and the key must be derived for the same kind, both ticket or both record, since the
    // other side derives its own from the code and the ticket flag.
    const RegisterBody body = signedRegister(kSeed, ticket ? ticketId(code) : recordId(code), 1'700'000'123, plain,
                                             ticket ? ticketKey(code) : recordKey(code), nonce)
                                  .value();
    // The body is encoded and parsed again, so the check covers the JSON as sent and not just the
    // struct.
    const Result<boost::json::value> bodyJson = json::parse(json::encode(body).value());
    ASSERT_TRUE(bodyJson);
    const boost::json::object got = independent({{"kind", "register"},
                                                 {"code", code},
                                                 {"ticket", ticket},
                                                 {"seed", text::hexLower(kSeed)},
                                                 {"plain", plain},
                                                 {"body", *bodyJson}});
    EXPECT_TRUE(yes(got, "idMatches")) << ticket;
    EXPECT_TRUE(yes(got, "pubMatches")) << ticket;
    EXPECT_TRUE(yes(got, "signatureVerifies")) << ticket;
    EXPECT_TRUE(yes(got, "sameBox")) << ticket;
    EXPECT_EQ(str(got, "opened"), plain);
  }
}

TEST(WireRegister, BodyKeysAreSortedAndTheNonceIsFresh) {
  // Both calls have equal arguments and leave out the nonce, so any difference between a and b
  // comes from the nonce.
  const RegisterBody a = signedRegister(kSeed, recordId("K7Q4M2X9T"), 5, "https://203.0.113.5", recordKey("K7Q4M2X9T")).value();
  const RegisterBody b = signedRegister(kSeed, recordId("K7Q4M2X9T"), 5, "https://203.0.113.5", recordKey("K7Q4M2X9T")).value();
  EXPECT_NE(a.iv, b.iv);
  EXPECT_NE(a.box, b.box);
  const std::string text = json::encode(a).value();
  // The search includes the quotes, which base64 and hex never contain, so a key's name cannot
  // match inside a value.
  EXPECT_LT(text.find("\"box\""), text.find("\"id\""));
  EXPECT_LT(text.find("\"id\""), text.find("\"iv\""));
  EXPECT_LT(text.find("\"iv\""), text.find("\"pub\""));
  EXPECT_LT(text.find("\"pub\""), text.find("\"sig\""));
  EXPECT_LT(text.find("\"sig\""), text.find("\"ts\":5"));
}

TEST(WireForget, IsTheIndependentSignature) {
  const ForgetBody body = signedForget(kSeed, recordId("K7Q4M2X9T"), 1'700'000'124).value();
  const boost::json::object got = independent({{"kind", "forget"},
                                               {"seed", text::hexLower(kSeed)},
                                               {"body", json::parse(json::encode(body).value()).value()}});
  EXPECT_TRUE(yes(got, "signatureVerifies"));
  // Ed25519 is deterministic: the same text gives the same signature.
  EXPECT_TRUE(yes(got, "sameSignature"));
}

TEST(WireRecord, SealedIndependentlyOpensWithTheCode) {
  // The reverse of the register test: the box is sealed in Python and must open with the key
  // derived here.
  const boost::json::object sealed = independent({{"kind", "seal"},
                                                  {"code", "K7Q4M2X9T"},
                                                  {"seed", text::hexLower(kSeed)},
                                                  {"nonce", "0c0b0a090807060504030201"},
                                                  {"plain", "https://198.51.100.7"}});
  RecordAnswer record{.box = str(sealed, "box"), .iv = str(sealed, "iv"), .pub = str(sealed, "pub")};
  EXPECT_EQ(openRecord(record, recordKey("K7Q4M2X9T")).value(), "https://198.51.100.7");
  // A code one letter off, U for T, gives another key, and opening must then fail instead of
  // returning garbled text.
  EXPECT_FALSE(openRecord(record, recordKey("K7Q4M2X9U")));
  // The key is the right one again, so the broken iv alone causes this failure.
  record.iv = "not base64";
  EXPECT_FALSE(openRecord(record, recordKey("K7Q4M2X9T")));
  EXPECT_EQ(crypto::fromBase64(str(sealed, "pub")).value(), crypto::ed25519PublicOf(kSeed).value());
}

// Pins the exact signed texts. The label differs for each action, so a signature for one cannot
// serve for the other. The register text carries the box's SHA-256 in hex, not the box itself.
TEST(WireTexts, HaveTheirLabelsAndSeparators) {
  EXPECT_EQ(forgetText("ab", 7), "vimbrel-connect-forget-v1:ab|7");
  EXPECT_EQ(registerText("ab", 7, "box"), "vimbrel-connect-register-v1:ab|7|" + crypto::sha256Hex("box"));
}

}  // namespace
}  // namespace vimbrel::connect
