#include "media/info.h"

#include <array>
#include <optional>

#include "media/names.h"

namespace vimbrel::media {

int Info::DefaultAudio() const {
  for (const Stream& a : Audio) {
    if (a.Default) return a.Index;
  }
  return 0;
}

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

std::optional<std::string> fromHex(std::string_view s) {
  if (s.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size() / 2);
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const int hi = digit(s[i]);
    const int lo = digit(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

}  // namespace

void HexBytes::write(json::Writer& w, const std::string& bytes) const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  w.string(out);
}

void HexBytes::read(json::Reader& r, std::string& bytes) const {
  std::string hex;
  r.read(hex);
  if (!r.ok()) return;
  if (auto raw = fromHex(hex)) bytes = std::move(*raw);
}

void writeInfoFields(json::Writer& w, const Info& i, bool subs) {
  FieldsBut f(w, subs ? "" : "subs");
  // The record is only read; fields takes it non-const to serve both directions.
  fields(f, const_cast<Info&>(i));
}

}  // namespace vimbrel::media
