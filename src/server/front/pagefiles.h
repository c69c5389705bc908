// The page files: the web app's own files (pages, scripts, styles, fonts, avatars),
// answered from the tree built into the program. Nothing here touches the disk, so no
// request path can reach anything but that tree.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response.h"
#include "web/files.h"

namespace vimbrel::server {

// The content tags of one tree's files: SHA-256 of the bytes, its first 10 bytes as 20
// lower-case hex digits, in double quotes; "" for a name the tree does not hold. Each
// name is hashed once; the tree never changes while the program runs. Only names of the
// tree are kept: every path outside /api/ is free to any caller, so names that do not
// exist must not be able to grow the cache.
class PageTags {
 public:
  explicit PageTags(const web::Files& files) : files_(files) {}
  PageTags(const PageTags&) = delete;
  PageTags& operator=(const PageTags&) = delete;

  std::string tag(std::string_view name);
  // How many tags are kept (at most the tree's file count).
  std::size_t size();

 private:
  const web::Files& files_;
  std::mutex mu_;
  std::map<std::string, std::string, std::less<>> cache_;  // guarded by mu_
};

// The routes over one tree. Each route table makes its own, so each has its own tags.
class PageFiles {
 public:
  explicit PageFiles(const web::Files& files) : files_(files), tags_(files) {}

  // Route "/", every method: the file named by the path ("index.html" for "/" and for
  // any folder path); only GET and HEAD are served, anything else is 404.
  void serveFiles(http::Request& req, http::ResponseWriter& w);
  // Route "GET /avatars/": the files, cacheable for 30 days.
  void serveAvatars(http::Request& req, http::ResponseWriter& w);
  // Route "GET /fonts/": the files; .woff2 fonts cacheable for a year and open to every
  // origin (style sheets of other origins load them).
  void serveFonts(http::Request& req, http::ResponseWriter& w);

 private:
  const web::Files& files_;
  PageTags tags_;
};

}  // namespace vimbrel::server
