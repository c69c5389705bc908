/*
 * Checks the two answers by which the server proves who it is: an Ed25519 signature over a
 * caller's nonce, and an HMAC over the nonce and the origin under a known device's key. Each test
 * builds a Rig and hands requests straight to the handlers, with no network between. The expected
 * values come from the openssl program or from an HMAC computed here, so the code under test does
 * not confirm itself. Requests are limited per address and in total within a minute of the fake
 * clock, so a test that asks often must count its requests or move the clock.
 */
#include "server/identity/identity_proofs.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdlib>
#include <map>

#include "crypto/crypto.h"
#include "http/request.h"
#include "support/fake_clock.h"
#include "support/files.h"
#include "support/http_testing.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

using namespace std::chrono_literals;

// An Ed25519 seed is 32 bytes. It is fixed so that a test can derive the expected public key from
// it.
const std::string kSeed(32, '\x07');

struct FixedSeed final : IdentitySeed {
  Result<std::string> identitySeed() const override {
    if (missing) return fail("identity.key cannot be used");
    return kSeed;
  }
  // Setting this after the Rig is built still takes effect, because the seed is asked for again
  // when a request comes.
  bool missing = false;
};

struct KeysById final : DeviceProofKeys {
  std::optional<std::string> proofKeyOf(std::string_view id) const override {
    // The match is exact and the stored ids are lower case, so an id sent in upper case must be
    // lowered before it gets here.
    auto it = keys.find(std::string(id));
    if (it == keys.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, std::string> keys;
};

const std::string kDevice = "0123456789abcdef";
// 64 hexadecimal digits, which stand for a 32-byte key.
const std::string kProofKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The clock, seed and keys are declared before proofs, which is built over them; tests change them
// afterwards to steer the next answer.
struct Rig {
  testing::FakeClock clock;
  FixedSeed seed;
  KeysById keys;
  IdentityProofs proofs{{.seed = seed, .devices = keys, .clock = clock}};

  Rig() { keys.keys[kDevice] = kProofKey; }

  // The query includes its question mark, so a test can send none at all or repeat a parameter.
  // The address in `from` decides whose allowance is used.
  testing::Recorder identity(const std::string& query, const std::string& from = "192.168.1.20:5000") {
    http::Request r = testing::makeRequest({.target = "/api/identity" + query, .remoteAddr = from});
    testing::Recorder rec;
    proofs.handleIdentity(r, rec);
    return rec;
  }
  // The host becomes part of the origin that the proof covers, so changing it changes the expected
  // proof.
  testing::Recorder prove(const std::string& body, const std::string& host = "192.168.1.5:8686",
                          const std::string& from = "192.168.1.20:5000") {
    http::Request r = testing::makeRequest({.method = "POST",
                                            .target = "/api/prove",
                                            .headers = {{"Host", host}, {"Content-Type", "application/json"}},
                                            .body = body,
                                            .remoteAddr = from});
    testing::Recorder rec;
    proofs.handleProve(r, rec);
    return rec;
  }
};

// The values are pasted in without escaping, so they must hold no quote or backslash.
std::string proveBody(const std::string& device, const std::string& nonce) {
  return R"({"device":")" + device + R"(","nonce":")" + nonce + R"("})";
}

// The shortest length accepted, with digits in both cases so that any change of case would alter
// the signed text.
const std::string kNonce32 = "0123456789abcdefABCDEF0123456789";

// The proof as the device computes it: HMAC-SHA-256 keyed with the key's bytes.
std::string expectedProof(const std::string& keyHex, const std::string& nonce, const std::string& origin) {
  // The HMAC key is the decoded bytes, not the text: "0011" becomes the two bytes 0x00 and 0x11.
  // Digits must come in pairs, and std::stoi throws on a pair that does not begin with one.
  std::string key;
  for (std::size_t i = 0; i < keyHex.size(); i += 2) key.push_back(static_cast<char>(std::stoi(keyHex.substr(i, 2), nullptr, 16)));
  const std::string msg = "vimbrel-prove-v1:" + nonce + "|" + origin;
  unsigned char out[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(msg.data()),
       msg.size(), out, &len);
  static const char* digits = "0123456789abcdef";
  std::string hex;
  // High half first: the byte 0xa7 gives 10 and 7, written "a7".
  for (unsigned int i = 0; i < len; ++i) {
    hex.push_back(digits[out[i] >> 4]);
    hex.push_back(digits[out[i] & 15]);
  }
  return hex;
}

std::string proofIn(const std::string& body) {
  // Throws when the body is not JSON or has no proof, so a refused answer fails the test here
  // instead of comparing as an empty proof.
  auto v = boost::json::parse(body);
  return std::string(v.as_object().at("proof").as_string());
}

// The openssl program's exit status for `sig` as the Ed25519 signature of `message` by the
// raw 32-byte public key `pub`.
int opensslVerifies(const testing::TempDir& dir, const std::string& pub, const std::string& message,
                    const std::string& sig) {
  // The key as SubjectPublicKeyInfo (DER): the fixed Ed25519 prefix, then the 32 bytes.
  const std::string spki = std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12) + pub;
  // 44 bytes in all. The prefix is built with an explicit length because its last byte is zero and
  // would be lost from a plain C string.
  EXPECT_TRUE(testing::writeFile(dir / "pub.der", spki));
  EXPECT_TRUE(testing::writeFile(dir / "msg", message));
  EXPECT_TRUE(testing::writeFile(dir / "sig", sig));
  // With -rawin the tool takes the message itself, not a digest of it. Its output goes to a file
  // that the caller prints when the check fails.
  const std::string cmd = "openssl pkeyutl -verify -pubin -keyform DER -inkey " + dir / "pub.der" + " -rawin -in " +
                          dir / "msg" + " -sigfile " + dir / "sig" + " > " + dir / "out" + " 2>&1";
  return std::system(cmd.c_str());
}

TEST(IdentityProofs, TheSignatureVerifiesWithAnIndependentTool) {
  if (std::system("openssl version > /dev/null 2>&1") != 0) GTEST_SKIP() << "needs the openssl program";
  Rig rig;
  auto rec = rig.identity("?nonce=" + kNonce32);
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(rec.sentHeader("Cache-Control"), "no-store");
  EXPECT_EQ(rec.sentHeader("Content-Type"), "application/json");
  auto o = boost::json::parse(rec.body()).as_object();
  const auto pub = crypto::fromBase64(std::string(o["pub"].as_string()));
  const auto sig = crypto::fromBase64(std::string(o["sig"].as_string()));
  ASSERT_TRUE(pub && sig);
  ASSERT_EQ(pub->size(), 32u);
  ASSERT_EQ(sig->size(), 64u);
  // Ties the published key to the seed; a signature that merely matched the key sent beside it
  // would not show that.
  EXPECT_EQ(*pub, *crypto::ed25519PublicOf(kSeed));

  testing::TempDir dir;
  // Over the label and the nonce exactly as sent, upper-case digits kept.
  EXPECT_EQ(opensslVerifies(dir, *pub, "vimbrel-identity-v1:" + kNonce32, *sig), 0) << testing::fileText(dir / "out");
  // A nonzero status could also mean that the tool failed, but the success just above shows the
  // command works. So the lower-cased nonce and the nonce without its label are refused as
  // messages.
  EXPECT_NE(opensslVerifies(dir, *pub, "vimbrel-identity-v1:0123456789abcdefabcdef0123456789", *sig), 0);
  EXPECT_NE(opensslVerifies(dir, *pub, kNonce32, *sig), 0);

  // Deterministic: the same nonce gives the same signature.
  EXPECT_EQ(rig.identity("?nonce=" + kNonce32).body(), rec.body());
}

TEST(IdentityProofs, NoncesOutsideTheirFormAreRefusedAndStillCount) {
  Rig rig;
  // Accepted are 32 to 64 hexadecimal digits in either case. The entry with a dash has 33
  // characters, a permitted length, so it fails for the dash alone.
  struct Case {
    std::string nonce;
    bool ok;
  } cases[] = {
      {std::string(31, 'a'), false}, {std::string(32, 'a'), true},  {std::string(64, 'F'), true},
      {std::string(65, 'a'), false}, {std::string(31, 'a') + "g", false}, {std::string(31, 'a') + "%20", false},
      {"", false},                   {std::string(16, 'a') + "-" + std::string(16, 'a'), false},
  };
  // Counts the identity requests only, since prove keeps a separate allowance.
  int asked = 0;
  for (const auto& c : cases) {
    // In the query "%20" decodes to a space, giving 32 characters with one wrong; in the JSON body
    // it stays three characters, and the percent sign is refused.
    auto id = rig.identity("?nonce=" + c.nonce);
    ++asked;
    auto pr = rig.prove(proveBody(kDevice, c.nonce));
    EXPECT_EQ(id.status(), c.ok ? 200 : 400) << c.nonce;
    EXPECT_EQ(pr.status(), c.ok ? 200 : 400) << c.nonce;
    if (!c.ok) {
      EXPECT_EQ(id.body(), "bad nonce\n") << c.nonce;
      EXPECT_EQ(pr.body(), "bad request\n") << c.nonce;
    }
  }
  // No nonce at all; only the first value counts.
  EXPECT_EQ(rig.identity("").body(), "bad nonce\n");
  EXPECT_EQ(rig.identity("?nonce=xyz&nonce=" + kNonce32).body(), "bad nonce\n");
  // That makes ten, eight cases and these two. Ten good requests below bring it to twenty, and the
  // next must be refused; if bad nonces were free, only twelve would have counted and it would
  // pass.
  asked += 2;
  // The refused ones counted: the key's twenty are used up at the twentieth.
  for (; asked < 20; ++asked) EXPECT_NE(rig.identity("?nonce=" + kNonce32).status(), 429);
  EXPECT_EQ(rig.identity("?nonce=" + kNonce32).status(), 429);
}

TEST(IdentityProofs, TwentyAMinutePerAddressAndThreeHundredForAll) {
  Rig rig;
  const std::string q = "?nonce=" + kNonce32;
  for (int i = 0; i < 20; ++i) ASSERT_EQ(rig.identity(q).status(), 200) << i;
  auto refused = rig.identity(q);
  EXPECT_EQ(refused.status(), 429);
  EXPECT_EQ(refused.sentHeader("Retry-After"), "60");
  EXPECT_EQ(refused.body(), "Too many requests. Try again in a minute.\n");
  // Prove has its own twenty for the same address; another address its own too.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(rig.prove(proveBody(kDevice, kNonce32)).status(), 200) << i;
  EXPECT_EQ(rig.prove(proveBody(kDevice, kNonce32)).status(), 429);
  EXPECT_EQ(rig.identity(q, "192.168.1.21:5000").status(), 200);

  // A minute after the first ones, the address may ask again: the refused requests were
  // not counted.
  rig.clock.advance(59s);
  // At 59 seconds the first twenty still fill the window.
  EXPECT_EQ(rig.identity(q).status(), 429);
  // Exactly sixty seconds after the first twenty they no longer count. All twenty below must pass;
  // had the refusal at 59 seconds been counted, only nineteen would.
  rig.clock.advance(1s);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(rig.identity(q).status(), 200) << i;

  // All callers together: 300 within a minute, then even a new address waits.
  rig.clock.advance(60s);
  // Fifteen addresses with twenty requests each make 300, so the total is reached without any
  // address passing its own limit.
  int allowed = 0;
  for (int a = 0; a < 15; ++a) {
    for (int i = 0; i < 20; ++i) {
      if (rig.identity(q, "10.0.0." + std::to_string(a) + ":5000").status() == 200) ++allowed;
    }
  }
  EXPECT_EQ(allowed, 300);
  // This address has asked nothing yet, so the refusal can only come from the total.
  auto all = rig.identity(q, "10.0.1.1:5000");
  EXPECT_EQ(all.status(), 429);
  // The total is shared by both handlers: identity requests alone used it up, and prove is refused
  // too.
  EXPECT_EQ(rig.prove(proveBody(kDevice, kNonce32), "x", "10.0.1.2:5000").status(), 429);
  rig.clock.advance(60s);
  EXPECT_EQ(rig.identity(q, "10.0.1.1:5000").status(), 200);
}

TEST(IdentityProofs, NoIdentityKeyIs500) {
  Rig rig;
  rig.seed.missing = true;
  auto rec = rig.identity("?nonce=" + kNonce32);
  EXPECT_EQ(rec.status(), 500);
  // The seed's own error text is not passed on to the caller.
  EXPECT_EQ(rec.body(), "no identity\n");
}

TEST(IdentityProofs, ProofsOnlyForKnownDevices) {
  Rig rig;
  // Plain http, because the Rig's requests do not come over TLS.
  const std::string origin = "http://192.168.1.5:8686";
  auto ok = rig.prove(proveBody(kDevice, kNonce32));
  ASSERT_EQ(ok.status(), 200) << ok.body();
  EXPECT_EQ(ok.sentHeader("Cache-Control"), "no-store");
  EXPECT_EQ(proofIn(ok.body()), expectedProof(kProofKey, kNonce32, origin));

  // The id in upper case is the same device; a Host in another case, or with a final
  // dot, is the same origin.
  EXPECT_EQ(rig.prove(proveBody("0123456789ABCDEF", kNonce32), "192.168.1.5:8686.").body(), ok.body());
  // Lower-cased and without the final dot, the host gives the origin that the expected proof uses.
  auto named = rig.prove(proveBody(kDevice, kNonce32), "Den-PC.Local.");
  EXPECT_EQ(proofIn(named.body()), expectedProof(kProofKey, kNonce32, "http://den-pc.local"));

  // The second id differs from the known one in its last digit only, so a partial match would
  // show.
  for (const char* unknown : {"fedcba9876543210", "0123456789abcdee"}) {
    auto rec = rig.prove(proveBody(unknown, kNonce32));
    EXPECT_EQ(rec.status(), 404) << unknown;
    EXPECT_EQ(rec.body(), "unknown device\n") << unknown;
  }
  // A stored key that is not hexadecimal gives no proof.
  rig.keys.keys[kDevice] = "not hex";
  // The answer is the same as for an id that is not known.
  EXPECT_EQ(rig.prove(proveBody(kDevice, kNonce32)).body(), "unknown device\n");
}

TEST(IdentityProofs, MalformedProveBodiesAreBadRequests) {
  Rig rig;
  const std::string n = kNonce32;
  // Device ids of 15 and 17 digits stand on either side of the required 16, and one of the right
  // length holds a "g". The last body is 1081 bytes long with both fields valid, so only its size
  // can refuse it.
  const std::string cases[] = {
      "",
      "not json",
      "[]",
      R"({"device":"0123456789abcdef"})",
      R"({"nonce":")" + n + R"("})",
      proveBody("0123456789abcde", n),
      proveBody("0123456789abcdef0", n),
      proveBody("0123456789abcdeg", n),
      R"({"device":1234567890123456,"nonce":")" + n + R"("})",
      // Past the 1024-byte cap, however well formed.
      R"({"device":"0123456789abcdef","nonce":")" + n + R"(","pad":")" + std::string(1000, 'x') + R"("})",
  };
  // Ten requests from one address stay below its twenty, so no 429 can take the place of the 400.
  for (const auto& body : cases) {
    auto rec = rig.prove(body);
    EXPECT_EQ(rec.status(), 400) << body.substr(0, 80);
    EXPECT_EQ(rec.body(), "bad request\n") << body.substr(0, 80);
  }
}

TEST(IdentityProofs, OriginIsTheSchemeAndTheHostAsTheDeviceUsedIt) {
  // Only one final dot is removed, so "den-pc.." keeps the other; a port stays as sent, and an
  // empty host leaves the bare scheme.
  struct Case {
    bool tls;
    const char* host;
    const char* origin;
  } cases[] = {
      {false, "192.168.1.5:8686", "http://192.168.1.5:8686"},
      {true, "203.0.113.7:8443", "https://203.0.113.7:8443"},
      {false, "Den-PC.LOCAL.", "http://den-pc.local"},
      {false, "den-pc..", "http://den-pc."},
      {false, "", "http://"},
  };
  // Called directly, so the https form is checked without a TLS connection.
  for (const auto& c : cases) EXPECT_EQ(proofOrigin(c.tls, c.host), c.origin) << c.host;
}

}  // namespace
}  // namespace vimbrel::server
