// The request layer every client of an outside service goes through: GETs with the
// metadata User-Agent and a deadline, JSON answers of at most 8 MiB, whole pictures
// saved into the art folder, and errors that never carry an address (a film-database
// key may travel in one).
//
// Thread-safety: every member is const and safe from any thread; nothing is locked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/json.h"
#include "net/client.h"

namespace vimbrel::meta {

inline constexpr const char* userAgent = "Vimbrel/0.1 (self-hosted media server; metadata lookup)";

// "not found": the database does not know the title (a 404, or no fitting hit). Every
// other error means the title may be asked for again later.
const Error& errNotFound();

// A transport error of the client as the clients report it: named, and free of the address.
Error withoutURL(const Error& e);

// The art file name of a picture address: 16 hex digits of its SHA-1 and ".png"/".jpg".
std::string artName(std::string_view url);

class Requests {
 public:
  // Pictures go into `artDir`; `client` bounds every request.
  explicit Requests(std::string artDir, net::Client client = net::Client(std::chrono::seconds(20)));

  // GET with the metadata User-Agent: 200 decodes into `out` (8 MiB at most), 404 is
  // errNotFound, any other status "host: code reason"; transport failures carry no address.
  template <class T>
  Result<void> getJSON(const std::string& url, const std::vector<net::Header>& headers, T& out) const;
  Result<std::string> getBody(const std::string& url, const std::vector<net::Header>& headers) const;
  // Downloads a picture into the art folder and answers its file name; "" when there is
  // no address or the download failed (logged). A file already there is not fetched again.
  std::string download(const std::string& url) const;
  // A picture of at most 8 MiB, whole, for a caller that keeps it under a name of its own:
  // "picture: ..." for an answer that is not one.
  Result<std::string> picture(const std::string& url) const;

  const std::string& artDir() const { return artDir_; }

 private:
  std::string artDir_;
  net::Client client_;
};

template <class T>
Result<void> Requests::getJSON(const std::string& url, const std::vector<net::Header>& headers, T& out) const {
  auto body = getBody(url, headers);
  if (!body) return std::unexpected(body.error());
  return json::decode(*body, out);
}

}  // namespace vimbrel::meta
