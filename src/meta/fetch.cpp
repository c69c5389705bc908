// The two network helpers every metadata request goes through (the JSON fetch and the
// artwork download), the film-database key forms and the small text helpers.
#include <openssl/evp.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "base/format.h"
#include "base/text.h"
#include "log/log.h"
#include "media/unicode.h"
#include "meta/entities.h"
#include "meta/store.h"
#include "safefile/safefile.h"

namespace vimbrel::meta {

namespace {

constexpr std::size_t maxJSON = 8 * 1024 * 1024;
constexpr std::size_t maxPicture = 20 * 1024 * 1024;
constexpr std::chrono::seconds requestDeadline{20};

bool contains(std::string_view tail, std::string_view what) { return tail.find(what) != std::string_view::npos; }

// Whether the bytes are a whole picture of a kind the pages can show: the signature of
// JPEG, PNG, GIF or WebP, and the end of the format where it has one, so that a
// picture cut short (by the sender or by the cap) is never kept as a good one.
bool wholePicture(std::string_view b) {
  auto tail = [&](std::size_t n) { return b.substr(b.size() - std::min(n, b.size())); };
  if (b.size() >= 4 && b.starts_with("\xFF\xD8\xFF")) return contains(tail(64), "\xFF\xD9");
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return contains(tail(64), "IEND");
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return contains(tail(16), ";");
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") {
    auto size = static_cast<std::size_t>(static_cast<unsigned char>(b[4])) |
                static_cast<std::size_t>(static_cast<unsigned char>(b[5])) << 8 |
                static_cast<std::size_t>(static_cast<unsigned char>(b[6])) << 16 |
                static_cast<std::size_t>(static_cast<unsigned char>(b[7])) << 24;
    return size + 8 <= b.size();
  }
  return false;
}

// Character references replaced by their characters: "&#38;", "&#x26;", "&amp;" and the
// old names that stand without a ";" ("&amp"). Anything else stays as it is.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      out.push_back(s[i++]);
      continue;
    }
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
      ++j;
      bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
      if (hex) ++j;
      std::size_t start = j;
      char32_t c = 0;
      while (j < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[j])) : std::isdigit(static_cast<unsigned char>(s[j])))) {
        unsigned d = std::isdigit(static_cast<unsigned char>(s[j])) ? s[j] - '0' : (std::tolower(s[j]) - 'a' + 10);
        if (c <= 0x10FFFF) c = c * (hex ? 16 : 10) + d;
        ++j;
      }
      if (j == start) {
        out.push_back(s[i++]);
        continue;
      }
      if (j < s.size() && s[j] == ';') ++j;
      // A reference to no character (0, a surrogate, past U+10FFFF) stands for U+FFFD.
      if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = media::uni::kReplacement;
      media::uni::append(out, c);
      i = j;
      continue;
    }
    std::size_t start = j;
    while (j < s.size() && j - start < maxEntityName && std::isalnum(static_cast<unsigned char>(s[j]))) ++j;
    std::string_view name = s.substr(start, j - start);
    if (j < s.size() && s[j] == ';') {
      std::string withSemi = std::string(name) + ";";
      if (auto text = entity(withSemi)) {
        out.append(*text);
        i = j + 1;
        continue;
      }
    }
    // The old names without ";": the longest one that begins the run.
    bool found = false;
    for (std::size_t n = name.size(); n > 0 && !found; --n) {
      if (auto text = entity(name.substr(0, n))) {
        out.append(*text);
        i = start + n;
        found = true;
      }
    }
    if (!found) out.push_back(s[i++]);
  }
  return out;
}

// The length of a white-space character at the front of `s` (ASCII blanks and the
// Unicode spaces a summary may carry, the no-break space among them), 0 when none.
std::size_t spaceAtFront(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  static constexpr std::string_view spaces[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002",
                                                "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
                                                "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
                                                "\u3000"};
  for (std::string_view sp : spaces) {
    if (s.starts_with(sp)) return sp.size();
  }
  return 0;
}

std::size_t spaceAtBack(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s.back());
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (std::size_t n = 2; n <= 3 && n <= s.size(); ++n) {
    if (spaceAtFront(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

// The client never puts the address into its errors; the operation's name in front
// says what failed without it (the address may carry the film-database key).
Error withoutURL(const Error& e) { return errorf("Get: %w", e); }

const Error& errNotFound() {
  static const Error e("not found");
  return e;
}

std::string tmdbQuery(std::vector<std::pair<std::string, std::string>> values, const TmdbAuth& auth) {
  values.insert(values.end(), auth.query.begin(), auth.query.end());
  return net::formEncode(std::move(values));
}

TmdbAuth tmdbAuth(const std::string& key) {
  TmdbAuth a;
  if (key.empty()) return a;
  if (key.size() >= 3 && key.starts_with("eyJ")) {
    a.headers.emplace_back("Authorization", "Bearer " + key);
  } else {
    a.query.emplace_back("api_key", key);
  }
  return a;
}

int yearOf(std::string_view date) {
  if (date.size() < 4) return 0;
  int y = 0;
  for (char c : date.substr(0, 4)) {
    if (c < '0' || c > '9') return 0;
    y = y * 10 + (c - '0');
  }
  return y;
}

std::string plain(std::string_view html) {
  static const re2::RE2 tagRe("<[^>]+>");
  std::string text(html);
  re2::RE2::GlobalReplace(&text, tagRe, "");
  text = unescape(text);
  std::string_view v(text);
  while (std::size_t n = spaceAtFront(v)) v.remove_prefix(n);
  while (std::size_t n = spaceAtBack(v)) v.remove_suffix(n);
  return std::string(v);
}

std::string artName(std::string_view url) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(url.data(), url.size(), digest, &len, EVP_sha1(), nullptr);
  std::string name = text::hexLower(std::span(digest, 8));
  name += text::asciiLower(url).ends_with(".png") ? ".png" : ".jpg";
  return name;
}

Result<std::string> Store::getBody(const std::string& url, const std::vector<net::Header>& headers) const {
  net::Get g;
  g.url = url;
  g.headers = headers;
  g.userAgent = userAgent;
  g.deadline = requestDeadline;
  g.maxBody = maxJSON;
  auto answer = client.get(g);
  if (!answer) return fail(withoutURL(answer.error()));
  if (answer->status == 404) return fail(errNotFound());
  if (answer->status != 200) return fail(strf("%s: %s", net::hostOf(url), answer->statusLine()));
  if (answer->cut) return fail(strf("%s: the answer is longer than %d bytes", net::hostOf(url), maxJSON));
  return std::move(answer->body);
}

std::string Store::download(const std::string& url) const {
  if (url.empty()) return {};
  std::string name = artName(url);
  std::string file = artDir + "/" + name;
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) return name;

  net::Get g;
  g.url = url;
  g.userAgent = userAgent;
  g.deadline = requestDeadline;
  g.maxBody = maxPicture;
  auto answer = client.get(g);
  if (!answer) {
    log::logf("artwork: %v", withoutURL(answer.error()));
    return {};
  }
  if (answer->status != 200 || !answer->contentType.starts_with("image/")) {
    log::logf("artwork %s: %s", url, answer->statusLine());
    return {};
  }
  // A picture longer than the cap, or one that is not whole, is not kept: its name would
  // stand for the cut bytes for good, since an existing file is never fetched again.
  if (answer->cut) {
    log::logf("artwork %s: longer than %d bytes, not kept", url, maxPicture);
    return {};
  }
  if (!wholePicture(answer->body)) {
    log::logf("artwork %s: not a whole picture, not kept", url);
    return {};
  }
  if (auto ok = safefile::WriteFile(file, answer->body, 0600); !ok) {
    log::logf("artwork: %v", ok.error());
    return {};
  }
  return name;
}

}  // namespace vimbrel::meta
