// The household's viewers: profiles (a name, a colour, a picture, an optional PIN and an
// optional age level) and the sessions that browsers and televisions hold for them, as
// profiles.json keeps them. The server keeps one ProfileFile under its mutex; this
// component holds the records, their JSON form and the rules that need no server.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace vimbrel::profiles {

inline constexpr std::size_t kMaxProfiles = 12;
inline constexpr std::size_t kMaxSessionsPerProfile = 20;
// A session unseen for longer than this is dropped.
inline constexpr std::int64_t kSessionIdle = 180LL * 24 * 3600;

struct Profile {
  std::string ID;      // "id": 12 lower-hex characters
  std::string Name;    // "name": 1 to 24 characters
  std::string Color;   // "color": "#" and 6 hex digits
  std::string Avatar;  // "avatar": 0 to 16 lower-case letters (left out when empty)
  std::string Salt;    // "salt": 16 raw bytes, Base64 in JSON (left out when empty)
  std::string Hash;    // "hash": 32 raw bytes of PBKDF2, Base64 in JSON (left out when empty)
  std::string Look;    // "look": the subtitle look as encoded JSON, written as it is (left out when empty)
  std::string Level;   // "level": "kids", "teens" or "" (left out when empty)

  bool hasPIN() const { return !Hash.empty(); }
  bool operator==(const Profile&) const = default;
};

// The content of profiles.json.
struct ProfileFile {
  std::vector<Profile> profiles;                    // "profiles", in creation order
  std::map<std::string, std::string> sessions;      // "sessions": session key -> profile id
  std::map<std::string, std::int64_t> sessionSeen;  // "sessionSeen": session key -> Unix seconds (left out when empty)

  const Profile* find(std::string_view id) const;
  Profile* find(std::string_view id);
};

// Raw bytes as standard Base64 text. Text that is not Base64 is read as it is rather than
// dropped: an empty hash would mean "no PIN", and a damaged file must never open a
// profile that had one. The kept text never matches a PIN.
struct Base64Secret {
  void write(json::Writer& w, const std::string& bytes) const;
  void read(json::Reader& r, std::string& bytes) const;
};

// Another part's JSON kept as encoded text: written as it is; any value read is kept
// encoded compactly.
struct EncodedJson {
  void write(json::Writer& w, const std::string& text) const;
  void read(json::Reader& r, std::string& text) const;
};

// Whether the text is one JSON value.
bool isJson(std::string_view text);

template <class F>
void fields(F& f, Profile& x) {
  f("id", x.ID);
  f("name", x.Name);
  f("color", x.Color);
  f.omitEmpty("avatar", x.Avatar);
  f.omitEmpty("salt", x.Salt, Base64Secret{});
  f.omitEmpty("hash", x.Hash, Base64Secret{});
  // A look that is not JSON would make the whole file unreadable: it is left out instead.
  f.omitEmptyIf(!isJson(x.Look), "look", x.Look, EncodedJson{});
  f.omitEmpty("level", x.Level);
}

template <class F>
void fields(F& f, ProfileFile& x) {
  f("profiles", x.profiles);
  f("sessions", x.sessions);
  f.omitEmpty("sessionSeen", x.sessionSeen);
}

// The age a level allows: 7 for "kids", 14 for "teens", none otherwise.
std::optional<int> levelAge(std::string_view level);

// The colours new profiles take in turn.
inline constexpr std::array<std::string_view, 8> kPalette = {"#7c5cff", "#ff5c8a", "#2bb673", "#ffa62b",
                                                             "#3aa0ff", "#e5484d", "#00bfa5", "#b65cff"};
inline constexpr std::size_t kMaxNameChars = 24;

// The name without control characters and direction marks (a tab becomes a blank), with
// Unicode white space trimmed from both ends, when 1 to 24 characters (code points)
// remain; nothing otherwise.
std::optional<std::string> cleanName(std::string_view name);
// "#" and 6 hexadecimal digits.
bool validColor(std::string_view color);
// 0 to 16 lower-case ASCII letters (a name of the page's picture set, or none).
bool validAvatar(std::string_view avatar);

}  // namespace vimbrel::profiles
