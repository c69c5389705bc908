// The request layer (requests.h): the JSON fetch, the artwork download and the picture
// fetch every client of an outside service goes through.
#include "meta/requests.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <span>

#include "base/format.h"
#include "base/text.h"
#include "log/log.h"
#include "safefile/safefile.h"

namespace vimbrel::meta {

namespace {

constexpr std::size_t maxJSON = 8 * 1024 * 1024;
constexpr std::size_t maxPicture = 20 * 1024 * 1024;
constexpr std::size_t maxShownPicture = 8 * 1024 * 1024;
constexpr std::chrono::seconds requestDeadline{20};
constexpr std::chrono::seconds pictureDeadline{20};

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

}  // namespace

// The client never puts the address into its errors; the operation's name in front
// says what failed without it (the address may carry the film-database key).
Error withoutURL(const Error& e) { return errorf("Get: %w", e); }

const Error& errNotFound() {
  static const Error e("not found");
  return e;
}

std::string artName(std::string_view url) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(url.data(), url.size(), digest, &len, EVP_sha1(), nullptr);
  std::string name = text::hexLower(std::span(digest, 8));
  name += text::asciiLower(url).ends_with(".png") ? ".png" : ".jpg";
  return name;
}

Requests::Requests(std::string artDir, net::Client client) : artDir_(std::move(artDir)), client_(client) {}

Result<std::string> Requests::getBody(const std::string& url, const std::vector<net::Header>& headers) const {
  net::Get g;
  g.url = url;
  g.headers = headers;
  g.userAgent = userAgent;
  g.deadline = requestDeadline;
  g.maxBody = maxJSON;
  auto answer = client_.get(g);
  if (!answer) return fail(withoutURL(answer.error()));
  if (answer->status == 404) return fail(errNotFound());
  if (answer->status != 200) return fail(strf("%s: %s", net::hostOf(url), answer->statusLine()));
  if (answer->cut) return fail(strf("%s: the answer is longer than %d bytes", net::hostOf(url), maxJSON));
  return std::move(answer->body);
}

std::string Requests::download(const std::string& url) const {
  if (url.empty()) return {};
  std::string name = artName(url);
  std::string file = artDir_ + "/" + name;
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) return name;

  net::Get g;
  g.url = url;
  g.userAgent = userAgent;
  g.deadline = requestDeadline;
  g.maxBody = maxPicture;
  auto answer = client_.get(g);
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

Result<std::string> Requests::picture(const std::string& url) const {
  net::Get g;
  g.url = url;
  g.userAgent = userAgent;
  g.deadline = pictureDeadline;
  g.maxBody = maxShownPicture;
  auto answer = client_.get(g);
  if (!answer) return fail(withoutURL(answer.error()));
  if (answer->status != 200 || !answer->contentType.starts_with("image/")) {
    return fail(strf("picture: %s", answer->statusLine()));
  }
  // The callers keep a picture for good under a name of its own: a cut one would stand
  // for the whole picture from then on.
  if (answer->cut) return fail(strf("picture: longer than %d bytes", maxShownPicture));
  return std::move(answer->body);
}

}  // namespace vimbrel::meta
