/*
 * Converts saved positions and the per-viewer maps to JSON objects and back, with writer and
 * reader agreeing on the key names.
 */
#include "profiles/userdata.h"

namespace vimbrel::profiles {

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
  // An empty map here leaves no key behind, whereas progress and list go through the plain field
  // call.
  w.fieldOmitEmpty("days", d.days);
  w.fieldOmitEmpty("titles", d.titles);
  w.fieldOmitEmpty("cwHidden", d.cwHidden);
  w.endObject();
}

void fromJson(json::Reader& r, UserData& d) {
  r.field("progress", d.progress);
  r.field("list", d.list);
  r.field("days", d.days);
  r.field("titles", d.titles);
  r.field("cwHidden", d.cwHidden);
}

}  // namespace vimbrel::profiles
