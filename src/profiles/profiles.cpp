#include "profiles/profiles.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/text.h"
#include "crypto/crypto.h"

namespace vimbrel::profiles {

namespace {

// One code point of UTF-8 and its length; a byte that does not begin a well-formed
// sequence counts as one character of its own (U+FFFD), as the JSON writer sees it.
std::pair<char32_t, std::size_t> nextChar(std::string_view s, std::size_t i) {
  const std::string_view rest = s.substr(i);
  const std::size_t len = text::utf8Length(rest);
  if (len == 0) return {0xfffd, 1};
  return {text::utf8Value(rest, len), len};
}

bool isSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

}  // namespace

const Profile* ProfileFile::find(std::string_view id) const {
  for (const auto& p : profiles) {
    if (p.ID == id) return &p;
  }
  return nullptr;
}

Profile* ProfileFile::find(std::string_view id) {
  for (auto& p : profiles) {
    if (p.ID == id) return &p;
  }
  return nullptr;
}

void Base64Secret::write(json::Writer& w, const std::string& bytes) const { w.string(crypto::toBase64(bytes)); }

void Base64Secret::read(json::Reader& r, std::string& bytes) const {
  std::string text;
  r.read(text);
  if (auto decoded = crypto::fromBase64(text)) {
    bytes = std::move(*decoded);
  } else {
    bytes = std::move(text);
  }
}

void EncodedJson::write(json::Writer& w, const std::string& text) const { w.raw(text); }

void EncodedJson::read(json::Reader& r, std::string& text) const {
  boost::json::value v;
  r.read(v);
  if (auto encoded = json::encode(v)) text = std::move(*encoded);
}

bool isJson(std::string_view text) { return json::parse(text).has_value(); }

std::optional<int> levelAge(std::string_view level) {
  if (level == "kids") return 7;
  if (level == "teens") return 14;
  return std::nullopt;
}

namespace {

// Characters a name never keeps: controls, which would break the lines and pages that
// show it, and the marks that turn the direction of the text around it.
bool dropped(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::optional<std::string> cleanName(std::string_view given) {
  // A tab counts as a blank; the other dropped characters go before anything is counted.
  std::string kept;
  for (std::size_t i = 0; i < given.size();) {
    auto [cp, len] = nextChar(given, i);
    if (cp == '\t') {
      kept.push_back(' ');
    } else if (!dropped(cp)) {
      kept.append(given.substr(i, len));
    }
    i += len;
  }
  const std::string_view name = kept;
  std::vector<std::pair<char32_t, std::size_t>> chars;  // code point, offset
  for (std::size_t i = 0; i < name.size();) {
    auto [cp, len] = nextChar(name, i);
    chars.emplace_back(cp, i);
    i += len;
  }
  std::size_t first = 0;
  std::size_t end = chars.size();
  while (first < end && isSpace(chars[first].first)) ++first;
  while (end > first && isSpace(chars[end - 1].first)) --end;
  const std::size_t count = end - first;
  if (count == 0 || count > kMaxNameChars) return std::nullopt;
  const std::size_t from = chars[first].second;
  const std::size_t to = end < chars.size() ? chars[end].second : name.size();
  return std::string(name.substr(from, to - from));
}

bool validColor(std::string_view color) {
  return color.size() == 7 && color[0] == '#' && text::hexDigits(color.substr(1));
}

bool validAvatar(std::string_view avatar) {
  return avatar.size() <= 16 && std::all_of(avatar.begin(), avatar.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace vimbrel::profiles
