/*
 * Helpers of the item record: choosing the default audio, taking over parsed names, telling text
 * subtitle codecs and writing JSON. The writer runs the shared field list through a filter that
 * can hold back one field.
 */
#include "media/info.h"

#include <array>
#include <optional>

#include "base/text.h"
#include "media/names.h"

namespace vimbrel::media {

int Info::DefaultAudio() const {
  for (const Stream& a : Audio) {
    if (a.Default) return a.Index;
  }
  // Also the result without any audio streams, so 0 does not prove that a stream exists.
  return 0;
}

// Empty values overwrite too, so a name missing from `n` is cleared here.
void Info::setNames(const Naming& n) {
  Title = n.Title;
  Year = n.Year;
  Show = n.Show;
  Season = n.Season;
  Episode = n.Episode;
  EpisodeEnd = n.EpisodeEnd;
  Aired = n.Aired;
  Edition = n.Edition;
  Home = n.Home;
}

// The match is exact: "subrip" passes, "srt" and "SubRip" do not.
bool isTextSubtitle(std::string_view codec) {
  static constexpr std::array<std::string_view, 6> kText = {"subrip", "ass", "ssa", "webvtt", "mov_text", "text"};
  for (std::string_view t : kText) {
    if (codec == t) return true;
  }
  return false;
}

namespace {

// Info's fields as a FieldWriter writes them, but one (none when `skipped` is empty).
class FieldsBut {
 public:
  // Forwards just the two calls Info's field list makes; a new kind of call there needs a
  // forwarder here.
  FieldsBut(json::Writer& w, std::string_view skipped) : f_(w), skipped_(skipped) {}
  template <class T>
  void operator()(std::string_view name, const T& v) {
    if (name != skipped_) f_(name, v);
  }
  template <class T>
  void omitEmpty(std::string_view name, const T& v) {
    if (name != skipped_) f_.omitEmpty(name, v);
  }

 private:
  json::FieldWriter f_;
  std::string_view skipped_;
};

}  // namespace

void HexBytes::write(json::Writer& w, const std::string& bytes) const { w.string(text::hexLower(bytes)); }

void HexBytes::read(json::Reader& r, std::string& bytes) const {
  std::string hex;
  r.read(hex);
  if (!r.ok()) return;
  // Malformed digits leave `bytes` as it was.
  if (auto raw = text::fromHex(hex)) bytes = std::move(*raw);
}

void writeInfoFields(json::Writer& w, const Info& i, bool subs) {
  FieldsBut f(w, subs ? "" : "subs");
  // The record is only read; fields takes it non-const to serve both directions.
  fields(f, const_cast<Info&>(i));
}

}  // namespace vimbrel::media
