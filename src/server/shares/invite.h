// A share invite as shares.json keeps it, and the pure rules around invites: their codes,
// their life, the folders they may share and the share codes a friend types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connect/wire.h"

namespace vimbrel::server {

// A one-use invite: the device that pairs with it becomes a guest that sees only its
// folders, at its speed. Stored under its code; the field order is the file's key order.
struct Invite {
  std::string name;                  // who the share is for: 1 to 60 bytes
  std::vector<std::string> folders;  // media folders, each one of the configured ones
  int kbps = 0;                      // speed limit in kilobits a second; 0 = none
  std::int64_t created = 0;          // Unix seconds
  std::string kind;                  // "" for a person's device, "server" for a friend's server
  int screens = 0;                   // a friend's server's streams at once (1 to 6)
  bool downloads = false;            // stored and listed, copied to the device
  std::string ticket;                // a friend's server: the 9-letter share code of its ticket
  std::string ticketAddr;            // the address that ticket publishes

  bool operator==(const Invite&) const = default;
};

template <class F>
void fields(F& f, Invite& x) {
  f("name", x.name);
  f("folders", x.folders);
  f("kbps", x.kbps);
  f("created", x.created);
  f.omitEmpty("kind", x.kind);
  f.omitEmpty("screens", x.screens);
  f.omitEmpty("downloads", x.downloads);
  f.omitEmpty("ticket", x.ticket);
  f.omitEmpty("ticketAddr", x.ticketAddr);
}

inline constexpr std::string_view kInviteLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
// A share code is a code of the connect service's (connect/wire.h).
inline constexpr std::string_view kConnectLetters = connect::kCodeLetters;
inline constexpr std::size_t kInviteLength = 12;
inline constexpr std::size_t kConnectLength = connect::kCodeLength;
inline constexpr std::int64_t kInviteLife = 604800;  // 7 days
inline constexpr std::string_view kServerKind = "server";

// The code of 12 letters the bytes pick: each byte's low 5 bits index kInviteLetters.
std::string inviteCodeOf(const unsigned char (&bytes)[kInviteLength]);
// A new code from 12 bytes of the secure random source.
std::string newInviteCode();

// An invite is live while no more than kInviteLife seconds have passed since it was made.
bool inviteLive(const Invite& invite, std::int64_t now);

// The two folders are equal, or one lies inside the other: cleaned Linux paths, whole
// path elements, letter case counting ("/srv/Films" holds "/srv/Films/a", not
// "/srv/Films2" nor "/srv/films").
bool folderOverlap(std::string_view a, std::string_view b);

// A share code as a friend types it: the server's connect code and the invite code.
struct ShareCode {
  std::string connect;  // 9 letters
  std::string invite;   // 12 letters
};
// White space trimmed, every "-", blank and tab dropped, the rest upper-cased; exactly
// 21 letters of kConnectLetters split into 9 and 12. Nothing otherwise.
std::optional<ShareCode> splitShareCode(std::string_view text);

// A ticket's 9 letters as shown: three groups of three joined by "-".
std::string shownShareCode(std::string_view ticket);

}  // namespace vimbrel::server
