// The online subtitle services, asked in a fixed order for one title's subtitle in one
// language: Wizdom (Hebrew only), SubDL and OpenSubtitles. Each is a SubProvider behind
// the same three calls, so that the search and the tests see them alike; searchSubs walks
// them and returns the first file found.
//
// Every exchange goes through net::Client with the caller's stop and time limit, a 5 MiB
// cap on every answer and no redirect followed (each address the services are asked at
// is one they named; a redirect could aim the server at another host, such as a device
// of the home network). Errors never carry an address or a key.
//
// Thread-safety: a provider holds nothing between calls but its client: any thread may
// call it, many at once.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "net/client.h"

namespace vimbrel::server {

// One search.
struct SubQuery {
  std::string imdb;      // the title's IMDb id: "tt" and digits
  int season = 0;        // both 0 for a film
  int episode = 0;
  std::string lang;      // lower-case ISO 639 code ("he")
  std::string fileName;  // the video file's name without folders
  int skip = 0;          // 0: the best version; n: the n-th after it (Wizdom only)
};

// What one call may take: the caller's stop and the end of its time limit.
struct SubContext {
  std::stop_token stop;
  std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max();
};

// A file as a service gave it.
struct SubFile {
  std::string bytes;
  std::string name;  // without folders
};

// The one error that means the service has nothing for the query.
const Error& errNoSubs();

inline constexpr std::size_t kMaxSubAnswer = 5 * 1024 * 1024;
inline constexpr std::chrono::seconds kSubClientTimeout{20};

class SubProvider {
 public:
  virtual ~SubProvider() = default;
  virtual Result<SubFile> fetch(const SubContext& ctx, const SubQuery& q) const = 0;
  virtual std::string name() const = 0;
  virtual bool supports(std::string_view lang) const = 0;
};

// One HTTP exchange of a provider: "User-Agent: Vimbrel v0.1" and the extra headers;
// 404 is errNoSubs, 200 the body (cut at 5 MiB), another status "answered <status line>",
// no answer "request failed".
class SubExchange {
 public:
  explicit SubExchange(net::Client client) : client_(std::move(client)) {}
  Result<std::string> get(const SubContext& ctx, const std::string& url, std::vector<net::Header> headers = {}) const;
  Result<std::string> post(const SubContext& ctx, const std::string& url, std::string body,
                           std::vector<net::Header> headers) const;

 private:
  Result<std::string> send(const SubContext& ctx, net::Get g) const;
  net::Client client_;
};

// The subtitle entry a zip archive holds for the season and episode (both 0 for a film):
// ".srt", ".vtt", ".ass" or ".ssa" entries of at most 5 MiB, scored 1 for ".srt" plus 2
// for the episode's pattern ("S01E02", "1x02") in the name; the first best one, its
// name without folders. No entry: errNoSubs; no archive: "subtitle archive: ...".
// Entries are read through the cap whatever their headers say.
Result<SubFile> unzipSubtitle(std::string_view zip, int season, int episode);

class WizdomProvider final : public SubProvider {
 public:
  WizdomProvider(std::string base, net::Client client) : base_(std::move(base)), http_(std::move(client)) {}
  Result<SubFile> fetch(const SubContext& ctx, const SubQuery& q) const override;
  std::string name() const override { return "Wizdom"; }
  bool supports(std::string_view lang) const override { return lang == "he"; }

 private:
  std::string base_;
  SubExchange http_;
};

class SubDLProvider final : public SubProvider {
 public:
  SubDLProvider(std::string key, std::string base, std::string download, net::Client client)
      : key_(std::move(key)), base_(std::move(base)), download_(std::move(download)), http_(std::move(client)) {}
  Result<SubFile> fetch(const SubContext& ctx, const SubQuery& q) const override;
  std::string name() const override { return "SubDL"; }
  bool supports(std::string_view lang) const override { return lang.size() == 2 && !key_.empty(); }

 private:
  std::string key_;
  std::string base_;
  std::string download_;
  SubExchange http_;
};

class OpenSubtitlesProvider final : public SubProvider {
 public:
  // `base` ends in "/api/v1".
  OpenSubtitlesProvider(std::string key, std::string base, net::Client client)
      : key_(std::move(key)), base_(std::move(base)), http_(std::move(client)) {}
  Result<SubFile> fetch(const SubContext& ctx, const SubQuery& q) const override;
  std::string name() const override { return "OpenSubtitles"; }
  bool supports(std::string_view lang) const override { return lang.size() == 2 && !key_.empty(); }

 private:
  std::vector<net::Header> headers() const;
  std::string key_;
  std::string base_;
  SubExchange http_;
};

// A found file and the service that gave it.
struct FoundSub {
  SubFile file;
  std::string provider;
};

// Walks the providers in order, skipping those that do not support the language: the
// first file found that reads as a subtitle. A failure is kept as "<provider>: <error>"
// (a later one replacing it) and the walk goes on; at the end the kept failure, else
// errNoSubs.
Result<FoundSub> searchSubs(const SubContext& ctx, const std::vector<const SubProvider*>& providers, const SubQuery& q);

// The three providers in their order, at the services' addresses (net/services.h) with
// the keys given, each with a client of its own (`timeout` per exchange; `authorities` as
// net::Client takes it).
std::vector<std::unique_ptr<SubProvider>> makeSubProviders(const std::string& subdlKey,
                                                           const std::string& openSubtitlesKey,
                                                           std::chrono::milliseconds timeout = kSubClientTimeout,
                                                           const std::string& authorities = {});

}  // namespace vimbrel::server
