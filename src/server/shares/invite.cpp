/*
 * Makes invite codes from random bytes, judges whether an invite is still live, tells whether two
 * folders overlap, and splits or formats share codes. The functions keep no state of their own and
 * take no lock.
 */
#include "server/shares/invite.h"

#include <openssl/rand.h>

#include <cstdlib>

#include "base/text.h"
#include "log/log.h"
#include "media/library.h"

namespace vimbrel::server {

std::string inviteCodeOf(const unsigned char (&bytes)[kInviteLength]) {
  std::string code(kInviteLength, ' ');
  // The alphabet holds exactly 32 letters, so the 5 bits can't index past its end and each letter
  // is equally likely: byte 0x21 gives index 1, "B".
  for (std::size_t i = 0; i < kInviteLength; ++i) code[i] = kInviteLetters[bytes[i] & 0x1F];
  return code;
}

std::string newInviteCode() {
  unsigned char bytes[kInviteLength];
  // An invite is a credential: without a working secure random source none is issued.
  if (RAND_bytes(bytes, static_cast<int>(kInviteLength)) != 1) {
    log::line("the secure random source failed; stopping");
    std::abort();
  }
  return inviteCodeOf(bytes);
}

// The limit itself still counts: an age of 604800 seconds is live, 604801 is not.
bool inviteLive(const Invite& invite, std::int64_t now) { return now - invite.created <= kInviteLife; }

bool folderOverlap(std::string_view a, std::string_view b) {
  return media::underAny({std::string(a)}, b) || media::underAny({std::string(b)}, a);
}

std::optional<ShareCode> splitShareCode(std::string_view text) {
  text = text::trim(text, text::kWhiteSpace);
  std::string letters;
  for (char c : text) {
    if (c == '-' || c == ' ' || c == '\t') continue;
    letters.push_back(c);
  }
  letters = text::asciiUpper(letters);
  // Counted after the separators are gone, so the substr calls below always have their 9 and 12
  // letters.
  if (letters.size() != kConnectLength + kInviteLength) return std::nullopt;
  for (char c : letters) {
    if (kConnectLetters.find(c) == std::string_view::npos) return std::nullopt;
  }
  return ShareCode{letters.substr(0, kConnectLength), letters.substr(kConnectLength)};
}

std::string shownShareCode(std::string_view ticket) {
  if (ticket.size() != kConnectLength) return std::string(ticket);
  return connect::shownCode(ticket);
}

}  // namespace vimbrel::server
