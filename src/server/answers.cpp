#include "server/answers.h"

#include <openssl/evp.h>

#include "base/text.h"
#include "log/log.h"
#include "server/front/gzip.h"

namespace vimbrel::server {

std::string answerTag(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on a literal + string.
  std::string tag = "\"";
  tag += text::hexLower(std::span(digest, 12));
  tag += '"';
  return tag;
}

void writeNotEncoded(http::ResponseWriter& w, const Error& why) {
  log::logf("an answer cannot be encoded: %s", why.message());
  http::writeError(w, 500, "cannot encode");
}

void addVary(http::Headers& h, std::string_view value) { h.add("Vary", value); }

namespace {

// Whether the first If-None-Match value names the tag. The compression wrapper weakens
// tags, so a weak form of ours counts too.
bool tagListed(std::string_view header, std::string_view tag) {
  std::size_t start = 0;
  while (start <= header.size()) {
    std::size_t comma = header.find(',', start);
    if (comma == std::string_view::npos) comma = header.size();
    std::string_view piece = text::trim(header.substr(start, comma - start), text::kBlanks);
    if (piece.starts_with("W/")) piece.remove_prefix(2);
    if (piece == tag) return true;
    start = comma + 1;
  }
  return false;
}

}  // namespace

namespace {

// The tag's headers, and 304 when the request names the tag: true when the body must follow.
bool tagHeaders(http::ResponseWriter& w, const http::Request& r, std::string_view tag) {
  http::Headers& h = w.header();
  h.set("Etag", tag);
  h.set("Cache-Control", "no-cache");
  addVary(h, "X-Vimbrel-Profile");
  std::vector<std::string_view> inm = r.headers().values("If-None-Match");
  if (!inm.empty() && tagListed(inm.front(), tag)) {
    w.writeHeader(304);
    return false;
  }
  h.set("Content-Type", "application/json");
  return true;
}

}  // namespace

void writeTagged(http::ResponseWriter& w, const http::Request& r, std::string_view bytes, std::string_view tag) {
  if (tagHeaders(w, r, tag)) (void)w.write(bytes);
}

void writeKept(http::ResponseWriter& w, const http::Request& r, std::shared_ptr<const KeptAnswer> answer) {
  if (!tagHeaders(w, r, answer->keptTag())) return;
  std::string_view bytes = answer->keptBytes();
  if (acceptsGzip(r)) {
    if (const std::string& z = answer->gzipped(); !z.empty()) {
      w.header().set("Content-Encoding", "gzip");
      w.header().set("Etag", "W/" + std::string(answer->keptTag()));
      bytes = z;
    }
  }
  std::shared_ptr<const void> owner = std::move(answer);
  (void)w.writeShared(std::move(owner), bytes);
}

void writeEncodedTagged(http::ResponseWriter& w, const http::Request& r, std::string encoded) {
  writeTagged(w, r, encoded, answerTag(encoded));
}

}  // namespace vimbrel::server
