#include "keys/keys.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace vimbrel::keys {
namespace {

TEST(Unmask, TheExclusiveOrOfTwoHexTexts) {
  struct Case {
    const char* a;
    const char* b;
    std::string want;
  } cases[] = {
      {"00000000", "6b657931", "key1"},                   // zeros leave the other half
      {"0A0b0C0d", "6B6e7F3C", "aes1"},                   // both letter cases of hex
      {"ff", "ff", std::string(1, '\0')},                 // equal halves give NUL bytes, kept
      {"", "", ""},                                       // the first empty: no key
      {"", "6b", ""},
      {"6b65", "6b", ""},        // lengths differ
      {"6b6", "6b6", ""},        // an odd number of digits is not hexadecimal
      {"zz", "00", ""},          // not hexadecimal
      {"00", "0g", ""},
      {"0 ", "00", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(unmask(c.a, c.b), c.want) << c.a << " ^ " << c.b;
}

TEST(Unmask, MasksThatHideAKeyGiveItBack) {
  // The way a build makes its two texts: a random mask, and the key exclusive-ored with it.
  const std::string key = "eyJhbGciOiJIUzI1NiJ9.secret";
  std::string maskBytes, maskedBytes;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto m = static_cast<unsigned char>(i * 37 + 11);
    maskBytes.push_back(static_cast<char>(m));
    maskedBytes.push_back(static_cast<char>(static_cast<unsigned char>(key[i]) ^ m));
  }
  const std::string mask = text::hexLower(maskBytes);
  const std::string masked = text::hexLower(maskedBytes);
  EXPECT_EQ(unmask(masked, mask), key);
  EXPECT_EQ(unmask(mask, masked), key);
}

TEST(Keys, OwnKeyWinsOverTheBuiltInOne) {
  EXPECT_EQ(inForce("own", "built-in"), "own");
  EXPECT_EQ(inForce("", "built-in"), "built-in");
  EXPECT_EQ(inForce("", ""), "");
}

TEST(Keys, ABuildWithoutKeysHasNone) {
  // The test build is configured without key halves.
  EXPECT_EQ(TMDB(), "");
  EXPECT_EQ(YouTube(), "");
  EXPECT_EQ(SubDL(), "");
  EXPECT_EQ(OpenSubtitles(), "");
  EXPECT_EQ(Trakt(), "");
}

}  // namespace
}  // namespace vimbrel::keys
