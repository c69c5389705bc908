// The pure rules of invites: their codes, their life, folders and typed share codes.
#include "server/shares/invite.h"

#include <gtest/gtest.h>

#include <set>

namespace vimbrel::server {
namespace {

TEST(InviteCode, EachByteLowFiveBitsPickALetter) {
  unsigned char bytes[kInviteLength] = {0, 1, 31, 32, 33, 0xFF, 0xE0, 8, 13, 23, 24, 0x7F};
  EXPECT_EQ(inviteCodeOf(bytes), "AB9AB9AJPZ29");
  // Drawn codes are 12 letters of the alphabet, and differ from one draw to the next.
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string code = newInviteCode();
    ASSERT_EQ(code.size(), kInviteLength);
    for (char c : code) EXPECT_NE(kInviteLetters.find(c), std::string_view::npos) << code;
    seen.insert(code);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(InviteCode, LiveForSevenDaysToTheSecond) {
  const Invite invite{.name = "Ann", .created = 1'000'000};
  EXPECT_TRUE(inviteLive(invite, 1'000'000));
  EXPECT_TRUE(inviteLive(invite, 1'000'000 + 604'800));
  EXPECT_FALSE(inviteLive(invite, 1'000'000 + 604'801));
}

TEST(InviteFolders, WholePathElementsAndLetterCaseCount) {
  struct Case {
    const char* a;
    const char* b;
    bool overlap;
  } cases[] = {
      {"/srv/Films", "/srv/Films", true},
      {"/srv/Films/", "/srv/Films", true},        // a trailing "/" is cleaned away
      {"/srv/./Films", "/srv/x/../Films", true},  // so are "." and ".."
      {"/srv/Films", "/srv/Films/Kids", true},    // one holds the other
      {"/srv/Films/Kids", "/srv/Films", true},
      {"/srv/Films", "/srv/Films2", false},  // a longer name is another folder
      {"/srv/Films", "/srv/films", false},   // so is another letter case
      {"/srv/Films", "/srv", true},
      {"/", "/srv/Films", true},
      {"/srv/Films", "/mnt/Films", false},
  };
  for (const auto& c : cases) EXPECT_EQ(folderOverlap(c.a, c.b), c.overlap) << c.a << " " << c.b;
}

TEST(ShareCodes, TypedCodesSplitIntoConnectAndInvite) {
  struct Case {
    const char* text;
    const char* connect;  // null: does not split
    const char* invite;
  } cases[] = {
      {"ABC-DEF-GH2 ABCDEFGHJKLM", "ABCDEFGH2", "ABCDEFGHJKLM"},
      {"  abc-def-gh2\tabcdefghjklm\n", "ABCDEFGH2", "ABCDEFGHJKLM"},
      {"ABCDEFGH2ABCDEFGHJKLM", "ABCDEFGH2", "ABCDEFGHJKLM"},
      {"ABCDEFGH2ABCDEFGHJKL", nullptr, nullptr},    // 20 letters
      {"ABCDEFGH2ABCDEFGHJKLMN", nullptr, nullptr},  // 22 letters
      {"ABCDEFGH2ABCDEFGHJKLO", nullptr, nullptr},   // O is not in the alphabet
      {"ABCDEFGH2ABCDEFGHJKL1", nullptr, nullptr},   // nor 1
      {"ABCDEFGH2_ABCDEFGHJKL", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto split = splitShareCode(c.text);
    if (c.connect == nullptr) {
      EXPECT_FALSE(split) << c.text;
      continue;
    }
    ASSERT_TRUE(split) << c.text;
    EXPECT_EQ(split->connect, c.connect);
    EXPECT_EQ(split->invite, c.invite);
  }
  EXPECT_EQ(shownShareCode("ABCDEFGH2"), "ABC-DEF-GH2");
}

}  // namespace
}  // namespace vimbrel::server
