#include "server/front/pagefiles.h"

#include <openssl/evp.h>

#include <array>

#include "base/text.h"
#include "http/content.h"

namespace vimbrel::server {

namespace {

std::string contentTag(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md.data(), &len, EVP_sha256(), nullptr) != 1 || len < 10) return {};
  // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on a literal + string.
  std::string tag = "\"";
  tag += text::hexLower(std::span(md).first(10));
  tag += '"';
  return tag;
}

// Pages, scripts and data change with every release under the same name: the browser
// must revalidate them, which the tag makes cheap.
bool revalidated(std::string_view name) {
  return name.ends_with(".html") || name.ends_with(".js") || name.ends_with(".json");
}

// A 404 in place of a file must not be cached like the file would have been.
void notFound(http::ResponseWriter& w) {
  http::Headers& h = w.header();
  for (std::string_view name : {"Cache-Control", "Etag", "Last-Modified", "Content-Encoding"}) h.remove(name);
  http::writeNotFound(w);
}

}  // namespace

std::string PageTags::tag(std::string_view name) {
  std::lock_guard lock(mu_);
  if (auto it = cache_.find(name); it != cache_.end()) return it->second;
  const web::File* f = files_.find(name);
  if (f == nullptr) return {};
  std::string tag = contentTag(f->data);
  cache_.emplace(std::string(name), tag);
  return tag;
}

std::size_t PageTags::size() {
  std::lock_guard lock(mu_);
  return cache_.size();
}

void PageFiles::serveFiles(http::Request& req, http::ResponseWriter& w) {
  if (req.method() != "GET" && req.method() != "HEAD") {
    notFound(w);
    return;
  }
  std::string name = req.path();
  if (name.starts_with('/')) name.erase(0, 1);
  if (name.empty() || name.ends_with('/')) name += "index.html";

  // Looked up before tagging, so that made-up names never fill the tag cache.
  const web::File* f = files_.find(name);
  if (f == nullptr) {
    notFound(w);
    return;
  }
  if (revalidated(name)) {
    std::string tag = tags_.tag(name);
    if (!tag.empty()) w.header().set("Etag", tag);
    w.header().set("Cache-Control", "no-cache");
  }
  http::serveContent(req, w, {.bytes = f->data, .name = f->name});
}

void PageFiles::serveAvatars(http::Request& req, http::ResponseWriter& w) {
  w.header().set("Cache-Control", "public, max-age=2592000");
  serveFiles(req, w);
}

void PageFiles::serveFonts(http::Request& req, http::ResponseWriter& w) {
  if (req.path().ends_with(".woff2")) {
    http::Headers& h = w.header();
    h.set("Content-Type", "font/woff2");
    h.set("Cache-Control", "public, max-age=31536000, immutable");
    h.set("Access-Control-Allow-Origin", "*");
  }
  serveFiles(req, w);
}

}  // namespace vimbrel::server
