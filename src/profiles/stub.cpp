/*
 * Looks up profiles by id, maps a level to an age and turns viewing data into JSON and back. The
 * lookups scan the profile vector in order, and the JSON functions for UserData pass whole
 * per-viewer maps to the writer or reader under fixed keys.
 */
#include "profiles/pin.h"
#include "profiles/profiles.h"
#include "profiles/userdata.h"

namespace vimbrel::profiles {

const Profile* ProfileFile::find(std::string_view id) const {
  for (const auto& p : profiles) {
    // The first match wins if two entries share an id.
    if (p.ID == id) return &p;
  }
  return nullptr;
}
Profile* ProfileFile::find(std::string_view id) {
  for (auto& p : profiles) {
    // The pointer aims into the vector, so adding or removing profiles can leave it dangling.
    if (p.ID == id) return &p;
  }
  return nullptr;
}
void toJson(json::Writer& w, const Profile&) { w.null(); }
void fromJson(json::Reader&, Profile&) {}
void toJson(json::Writer& w, const ProfileFile&) { w.null(); }
void fromJson(json::Reader&, ProfileFile&) {}
// The match is exact: "teens" gives 14, but "Teens" or an empty level gives no age.
std::optional<int> levelAge(std::string_view level) {
  if (level == "kids") return 7;
  if (level == "teens") return 14;
  return std::nullopt;
}
void toJson(json::Writer& w, const Position& p) {
  w.beginObject();
  w.field("pos", p.pos);
  w.field("updated", p.updated);
  w.endObject();
}
void fromJson(json::Reader& r, Position& p) {
  r.field("pos", p.pos);
  r.field("updated", p.updated);
}
void toJson(json::Writer& w, const UserData& d) {
  w.beginObject();
  w.field("progress", d.progress);
  w.field("list", d.list);
  w.fieldOmitEmpty("days", d.days);
  w.fieldOmitEmpty("titles", d.titles);
  w.fieldOmitEmpty("cwHidden", d.cwHidden);
  w.endObject();
}
// These keys must stay the same as those toJson writes, or saved maps are not found again.
void fromJson(json::Reader& r, UserData& d) {
  r.field("progress", d.progress);
  r.field("list", d.list);
  r.field("days", d.days);
  r.field("titles", d.titles);
  r.field("cwHidden", d.cwHidden);
}
std::string randomHex(std::size_t) { return ""; }
std::string randomBytes(std::size_t) { return ""; }
std::string hashPIN(std::string_view, std::string_view) { return ""; }
bool validPIN(std::string_view) { return false; }
std::string sessionKey(std::string_view token) { return std::string(token); }

}  // namespace vimbrel::profiles
