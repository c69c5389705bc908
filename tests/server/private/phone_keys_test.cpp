// The pure rules of the linked phones, checked against the test's own signer (written
// from the phone app's rules over OpenSSL) rather than against the server's code.
#include "server/private/phone_keys.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "devices/device.h"
#include "support/http_testing.h"
#include "support/phone_signer.h"

namespace vimbrel::server {
namespace {

// Checks the helpers that turn a phone's key into something the server can compare. A key goes
// through deriveSigs, which gives a pid and a signing value for each way of reading it. A
// signature header is parsed into its parts, requestText joins them with the method and address,
// and requestSignature must then reproduce the signature the header carried. The remaining tests
// cover how keys, device tokens and addresses are read from a request, and the shape of new keys
// and passes. The key below is 64 hex digits, so it has both readings.
const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

TEST(PhoneKeys, LabelsAreTheAppsAndNoneStartsAnother) {
  // The phone app computes the same values: these texts are an interface.
  EXPECT_EQ(kPrivateIdLabel, "vimbrel-private-id:");
  // Each label is put in front of a value before hashing, so changing one character changes the
  // results and linked phones no longer match.
  EXPECT_EQ(kPrivateSignLabel, "vimbrel-private-sign:");
  EXPECT_EQ(kPrivateLabel, "vimbrel-private-v1:");
  const std::vector<std::string_view> all{kPrivateIdLabel,     kPrivateSignLabel,   kPrivateLabel,
                                          devices::kIdLabel,   devices::kAuthLabel, devices::kProofLabel,
                                          devices::kProveLabel};
  // Ordered pairs are tried, so both directions are covered. If one label began another, the
  // shorter label plus a chosen value could spell the longer one's input, and a hash made for one
  // use would fit another.
  for (auto a : all) {
    for (auto b : all) {
      if (a != b) {
        EXPECT_FALSE(b.starts_with(a)) << a << " starts " << b;
      }
    }
  }
}

TEST(PhoneKeys, HashAndSigsAreThoseThePhoneComputes) {
  EXPECT_EQ(hashKey(kKey), testing::sha256Of(kKey));
  // The published SHA-256 result for "abc" ties sumHex to a fixed value, independent of the test's
  // signer.
  EXPECT_EQ(sumHex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::vector<PhoneSig> sigs = deriveSigs(kKey);
  ASSERT_EQ(sigs.size(), 2u);
  // The order matters: entry 0 is the key without overBytes, entry 1 the one with it, and other
  // tests take entry 0 for a signer with overBytes false.
  EXPECT_EQ(sigs[0].pid, (testing::PhoneSigner{.key = kKey, .overBytes = false}.pid()));
  EXPECT_EQ(sigs[1].pid, (testing::PhoneSigner{.key = kKey, .overBytes = true}.pid()));
  EXPECT_EQ(sigs[0].sign, testing::sha256Of("vimbrel-private-sign:" + kKey));
  EXPECT_NE(sigs[0].pid, sigs[1].pid);
}

TEST(PhoneKeys, AKeyThatIsNot64HexDigitsHasOneSig) {
  // One digit short, the right length in a letter that is not hex, one digit too long, and 63 good
  // digits ended by an X, which a check that skips the last character would let through.
  for (const std::string& key : {std::string(63, 'a'), std::string(64, 'g'), std::string(65, 'a'),
                                 std::string("0011223344556677889900112233445566778899AABBCCDDEEFF00112233445X")}) {
    EXPECT_EQ(deriveSigs(key).size(), 1u) << key;
  }
}

TEST(PhoneKeys, TheSignatureIsThePhones) {
  const testing::PhoneSigner phone{.key = kKey, .overBytes = false};
  const std::string header = phone.header("GET", "/api/media/ab/file?x=1%20", 1'700'000'000, "0123456789abcdef");
  auto parsed = parseSignatureHeader(header);
  ASSERT_TRUE(parsed);
  // The stamp and nonce come from the parsed header, so a parser that altered either would show up
  // as a different text.
  const std::string text = requestText("GET", "/api/media/ab/file?x=1%20", parsed->stamp, parsed->nonce);
  EXPECT_EQ(text, "vimbrel-private-v1:GET|/api/media/ab/file?x=1%20|1700000000|0123456789abcdef");
  EXPECT_EQ(requestSignature(deriveSigs(kKey)[0].sign, text), parsed->signature);
  // The signing value has to decode as hex; otherwise there is no result rather than a signature
  // under a wrong key.
  EXPECT_FALSE(requestSignature("not hex", text));
}

TEST(PhoneKeys, SignatureHeaders) {
  const std::string pid(16, 'a'), nonce(16, 'b'), sig(64, 'c');
  struct Case {
    std::string header;
    bool ok;
  };
  // Each refused row spoils one part of the first row. The pid is exactly 16 lower-case hex
  // digits, the nonce 16 to 32, the signature exactly 64, and the stamp plain digits that fit a
  // 64-bit number.
  const std::vector<Case> cases{
      {"v1," + pid + ",1700000000," + nonce + "," + sig, true},
      {"v1," + pid + ",1700000000," + std::string(32, 'b') + "," + sig, true},
      {"v2," + pid + ",1700000000," + nonce + "," + sig, false},
      {"v1," + pid + ",1700000000," + nonce + "," + sig + ",", false},  // six parts
      {"v1," + pid + ",1700000000," + nonce, false},                    // four
      {"v1," + std::string(15, 'a') + ",1700000000," + nonce + "," + sig, false},
      {"v1," + std::string(17, 'a') + ",1700000000," + nonce + "," + sig, false},
      {"v1," + std::string(16, 'A') + ",1700000000," + nonce + "," + sig, false},  // upper case
      {"v1," + pid + ",1700000000," + std::string(15, 'b') + "," + sig, false},
      {"v1," + pid + ",1700000000," + std::string(33, 'b') + "," + sig, false},
      {"v1," + pid + ",1700000000," + std::string(16, 'g') + "," + sig, false},
      {"v1," + pid + ",1700000000," + nonce + "," + std::string(63, 'c'), false},
      {"v1," + pid + ",1700000000," + nonce + "," + std::string(65, 'c'), false},
      {"v1," + pid + ",1700000000," + nonce + "," + std::string(63, 'c') + "z", false},
      {"v1," + pid + ",-5," + nonce + "," + sig, false},
      {"v1," + pid + ",17e8," + nonce + "," + sig, false},
      {"v1," + pid + ",," + nonce + "," + sig, false},
      {"v1," + pid + ",9999999999999999999999," + nonce + "," + sig, false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parseSignatureHeader(c.header).has_value(), c.ok) << c.header;
  auto parsed = parseSignatureHeader(cases[0].header);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->seconds, 1'700'000'000);
  EXPECT_EQ(parsed->pid, pid);
}

TEST(PhoneKeys, ABareKeyCountsFrom32To256Characters) {
  struct Case {
    std::size_t length;
    bool counts;
  };
  // Both limits are inclusive. The letter k is not a hex digit, so length alone decides here.
  for (const Case c : {Case{31, false}, Case{32, true}, Case{64, true}, Case{256, true}, Case{257, false}}) {
    const std::string key(c.length, 'k');
    auto inHeader = testing::makeRequest({.headers = {{"X-Vimbrel-Private", key}}});
    auto inCookie = testing::makeRequest({.headers = {{"Cookie", "vimbrel_private=" + key}}});
    EXPECT_EQ(rawKey(inHeader), c.counts ? key : "") << c.length;
    EXPECT_EQ(rawKey(inCookie), c.counts ? key : "") << c.length;
  }
  // The header wins over the cookie.
  auto both = testing::makeRequest({.headers = {{"X-Vimbrel-Private", std::string(40, 'h')},
                                                {"Cookie", "vimbrel_private=" + std::string(40, 'c')}}});
  EXPECT_EQ(rawKey(both), std::string(40, 'h'));
}

TEST(PhoneKeys, TheDeviceBindingIsTheDevicesAuthHash) {
  const std::string token(48, 'd');
  auto withToken = testing::makeRequest({.headers = {{"X-Vimbrel-Device", token}}});
  EXPECT_EQ(deviceBinding(withToken), testing::sha256Of("vimbrel-auth:" + token));
  // Without a device token the binding is empty, not the hash of the bare label.
  EXPECT_EQ(deviceBinding(testing::makeRequest({})), "");
}

TEST(PhoneKeys, TheAddressIsTheOneTheClientSent) {
  // Escapes stay as they were sent: a phone signs the bytes it sends.
  auto r = testing::makeRequest({.target = "/api/media/ab%2Dc/file?pp=1&b=%7e"});
  EXPECT_EQ(requestURI(r), "/api/media/ab%2Dc/file?pp=1&b=%7e");
}

TEST(PhoneKeys, NewKeysAndPassesAreFreshHex) {
  const std::regex key("^[0-9a-f]{64}$"), pass("^[0-9a-f]{48}$");
  // One set holds both kinds, so 20 rounds must give 40 different values.
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto k = newPhoneKey();
    auto p = newPassToken();
    ASSERT_TRUE(k && p);
    EXPECT_TRUE(std::regex_match(*k, key)) << *k;
    EXPECT_TRUE(std::regex_match(*p, pass)) << *p;
    EXPECT_TRUE(seen.insert(*k).second);
    EXPECT_TRUE(seen.insert(*p).second);
  }
}

}  // namespace
}  // namespace vimbrel::server
