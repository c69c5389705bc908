/*
 * Holds the crypto helpers to fixed known answers, then changes one input at a time to see that
 * the result is refused. The known answers pin exact bytes, which a round trip alone could not do,
 * since two matching mistakes would cancel out. Keys, nonces, digests and signatures travel as raw
 * bytes in strings, with hex used only to write them down or compare them. Refusal takes different
 * forms: verifying answers false, decoding Base64 gives no value, and signing, sealing and opening
 * return an error. The tests share no state and can run in any order.
 */
#include "crypto/crypto.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/text.h"

namespace vimbrel::crypto {
namespace {

// Two digits make one byte, so 64 digits give a 32-byte key. The result is taken without a check,
// so pass only well-formed literals.
std::string unhex(std::string_view digits) { return text::fromHex(digits).value(); }

// Strict standard Base64: only the padded standard alphabet reads.
TEST(Base64, ReadsOnlyStrictStandardText) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  // A missing value means the text must be refused, which differs from the empty string that empty
  // text decodes to. The bytes fb ff split into the six-bit values 62, 63 and 60, written "+/8",
  // so that row covers both symbols the URL alphabet replaces.
  const Case cases[] = {
      {"", std::string()},
      {"Zg==", std::string("f")},
      {"Zm8=", std::string("fo")},
      {"Zm9v", std::string("foo")},
      {"+/8=", std::string("\xfb\xff", 2)},
      // Not standard Base64.
      {"Zg", std::nullopt},          // padding missing
      {"Zg=", std::nullopt},         // padding cut short
      {"Z===", std::nullopt},        // three pads
      {"-_8=", std::nullopt},        // the URL alphabet
      {"Zm9v\n", std::nullopt},      // a line end
      {" Zm9v", std::nullopt},       // a blank
      {"Zm=v", std::nullopt},        // a pad inside
      {"Zm9v====", std::nullopt},    // a quad of pads
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fromBase64(c.text), c.bytes) << c.text;
    // Only accepted texts have bytes to encode again. Getting the same text back shows that the
    // encoder writes the padding the decoder insists on.
    if (c.bytes) {
      EXPECT_EQ(toBase64(*c.bytes), c.text);
    }
  }
}

TEST(Sha256, IsTheStandardDigest) {
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256("abc"), unhex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST(SameBytes, ComparesLengthAndBytes) {
  EXPECT_TRUE(sameBytes("", ""));
  EXPECT_TRUE(sameBytes("abc", "abc"));
  EXPECT_FALSE(sameBytes("abc", "abd"));
  // "ab" is a prefix of "abc", so a comparison over the shorter length alone would wrongly call
  // them the same.
  EXPECT_FALSE(sameBytes("abc", "ab"));
}

TEST(RandomBytes, GivesFreshBytesOfTheLength) {
  Result<std::string> a = randomBytes(32);
  Result<std::string> b = randomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  // Two honest draws of 32 bytes match with a chance of 1 in 2^256, so this does not fail at
  // random.
  EXPECT_NE(*a, *b);
}

// The first test vector of RFC 8032: a known seed, its public key and its signature of
// the empty message.
TEST(Ed25519, MatchesThePublishedVector) {
  const std::string seed = unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const std::string pub = unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const std::string sig = unhex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
      "655141438e7a100b");
  EXPECT_EQ(ed25519PublicOf(seed).value(), pub);
  // Ed25519 signatures are deterministic, with no random input, so the signature can be compared
  // byte for byte instead of only being verified.
  EXPECT_EQ(ed25519Sign(seed, "").value(), sig);
  EXPECT_TRUE(ed25519Verify(pub, "", sig));
}

TEST(Ed25519, RefusesWhatItDidNotSign) {
  const std::string seed(32, '\x07');
  const std::string pub = ed25519PublicOf(seed).value();
  const std::string sig = ed25519Sign(seed, "register this").value();
  EXPECT_TRUE(ed25519Verify(pub, "register this", sig));
  EXPECT_FALSE(ed25519Verify(pub, "register that", sig));
  std::string bent = sig;
  // Flips a single bit, keeping the length at 64 bytes, so the refusal comes from the signature
  // check and not from a length check.
  bent[10] ^= 1;
  EXPECT_FALSE(ed25519Verify(pub, "register this", bent));
  EXPECT_FALSE(ed25519Verify(ed25519PublicOf(std::string(32, '\x08')).value(), "register this", sig));
  // Keys and signatures of the wrong length never verify, and never crash.
  EXPECT_FALSE(ed25519Verify(pub.substr(1), "register this", sig));
  EXPECT_FALSE(ed25519Verify(pub, "register this", sig.substr(1)));
  EXPECT_FALSE(ed25519Verify(std::string(32, '\0'), "register this", sig));
  // A seed one byte short gives an error result, so callers have to check before they take the
  // signature.
  EXPECT_FALSE(ed25519Sign(std::string(31, 'x'), "m"));
}

// Test case 14 of the published GCM test vectors (McGrew and Viega): a zero key, a zero
// nonce, one zero block.
TEST(AesGcm, MatchesThePublishedVector) {
  // The arguments are text, nonce, key, all strings, so a swapped pair would still compile. The
  // box is the ciphertext followed by its tag: 16 bytes of text give 32 bytes, the 64 hex digits
  // below.
  const std::string box = sealWith(std::string(16, '\0'), std::string(12, '\0'), std::string(32, '\0')).value();
  EXPECT_EQ(text::hexLower(box), "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
  EXPECT_EQ(openWith(box, std::string(12, '\0'), std::string(32, '\0')).value(), std::string(16, '\0'));
}

TEST(AesGcm, OpensOnlyWhatWasSealedUnderTheKey) {
  const std::string key(32, 'k');
  const std::string nonce(12, 'n');
  const std::string box = sealWith("https://203.0.113.5", nonce, key).value();
  // GCM adds no padding: the 19 characters of the address stay 19 bytes, and only the tag is
  // added.
  EXPECT_EQ(box.size(), 19u + kTagSize);
  EXPECT_EQ(openWith(box, nonce, key).value(), "https://203.0.113.5");
  std::string bent = box;
  bent[0] ^= 1;
  struct Case {
    const char* what;
    std::string box, nonce, key, error;
  };
  // Wrong lengths of nonce or key are named, while every failure of the box itself gives one
  // message that does not tell which part was wrong. The 15-byte box cannot even hold its 16-byte
  // tag, so its length must be checked before the tag size is subtracted, or the unsigned result
  // would wrap.
  const Case cases[] = {
      {"a changed byte", bent, nonce, key, "the box does not open"},
      {"another key", box, nonce, std::string(32, 'j'), "the box does not open"},
      {"another nonce", box, std::string(12, 'm'), key, "the box does not open"},
      {"a box shorter than its tag", box.substr(0, 15), nonce, key, "the box does not open"},
      {"the tag cut off", box.substr(0, box.size() - 1), nonce, key, "the box does not open"},
      {"a nonce of 16 bytes", box, std::string(16, 'n'), key, "bad iv"},
      {"a nonce of 11 bytes", box, std::string(11, 'n'), key, "bad iv"},
      {"a key of 16 bytes", box, nonce, std::string(16, 'k'), "bad key"},
  };
  for (const Case& c : cases) {
    Result<std::string> opened = openWith(c.box, c.nonce, c.key);
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error().message(), c.error) << c.what;
  }
  // Sealing keeps the same 12-byte nonce rule as opening, so a box that could never be opened
  // again is not made. GCM itself allows other lengths; the limit is this helper's.
  EXPECT_EQ(sealWith("x", std::string(8, 'n'), key).error().message(), "bad iv");
}

}  // namespace
}  // namespace vimbrel::crypto
