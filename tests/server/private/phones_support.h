// What the tests of the linked phones share: a private store over a private library of
// two films, the test's clock, and the requests a phone and a browser send.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "media/info.h"
#include "media/library.h"
#include "server/private/private_store.h"
#include "support/fake_clock.h"
#include "support/files.h"
#include "support/http_testing.h"
#include "support/library_index.h"
#include "support/phone_signer.h"
#include "support/temp_dir.h"

namespace vimbrel::server::testing_phones {

constexpr const char* kPhoneAddress = "192.168.1.20:50000";
const std::string kToken = std::string(48, 'a');  // the phone's device token
const std::string kOtherToken = std::string(48, 'b');

// A private film under the private folder, with its file (a few bytes).
inline media::Info privateFilm(const std::string& folder, const std::string& name) {
  media::Info film;
  film.Path = (std::filesystem::path(folder) / (name + ".mkv")).string();
  film.ID = media::idFor(film.Path);
  film.Title = name;
  film.Container = "matroska";
  film.Duration = 60;
  testing::writeFile(film.Path, "private bytes of " + name);
  return film;
}

// A signed request's parts: a unique nonce each time unless one is given.
struct Signed {
  std::string method = "GET";
  std::string target;
  std::string nonce;
  std::int64_t stamp = 0;
};

struct PhonesStore {
  testing::TempDir data, root;
  std::int64_t now = 1'800'000'000;
  testing::SecondsClock<std::int64_t> clock{now};
  std::string secret = root / "Secret";
  media::Info film, other;
  std::unique_ptr<media::Library> lib;
  std::unique_ptr<PrivateStore> store;
  int nonces = 0;

  explicit PhonesStore(PrivateLimits limits = {}, Result<std::string> (*newKey)() = &newPhoneKey) {
    std::filesystem::create_directories(secret);
    film = privateFilm(secret, "Holiday");
    other = privateFilm(secret, "Beach");
    EXPECT_TRUE(testing::writeLibraryIndex(data / "private.v1.json", {film, other}));
    lib = std::make_unique<media::Library>(std::vector<std::string>{secret}, data / "private.v1.json",
                                           media::linuxLibraryFiles());
    reopen(limits, newKey);
  }
  // A store as the next start of the server makes it, over what the data folder holds.
  void reopen(PrivateLimits limits = {}, Result<std::string> (*newKey)() = &newPhoneKey) {
    store.reset();
    store = std::make_unique<PrivateStore>(PrivateStore::Needs{
        .dataDir = data.path(), .clock = clock, .library = *lib, .limits = limits, .newKey = newKey});
  }

  // The link code the settings page shows.
  std::string code() {
    json::Writer w;
    store->writeStatus(w);
    return std::string(boost::json::parse(w.text()).at("code").as_string());
  }
  boost::json::array phonesListed() {
    json::Writer w;
    store->writeStatus(w);
    return boost::json::parse(w.text()).at("phones").as_array();
  }
  testing::Recorder link(const std::string& body, const std::string& from = kPhoneAddress) {
    return testing::run(
        [this](http::Request& r, http::ResponseWriter& w) { store->handlePrivateLink(r, w); },
        {.method = "POST", .target = "/api/private/link", .headers = {}, .body = body, .remoteAddr = from});
  }
  // A linked phone (the test failed when linking was refused).
  testing::PhoneSigner linkPhone(const std::string& name = "Dana's phone") {
    auto answer = link(boost::json::serialize(boost::json::object{{"code", code()}, {"name", name}}));
    EXPECT_EQ(answer.status(), 200) << answer.body();
    if (answer.status() != 200) return {};
    return testing::PhoneSigner{.key = std::string(boost::json::parse(answer.body()).at("key").as_string()),
                                .overBytes = false};
  }

  std::string nextNonce() {
    const std::string n = std::to_string(++nonces);
    return std::string(16 - n.size(), '0') + n;
  }
  // The headers of a request signed by the phone (and the phone's device token).
  std::vector<std::pair<std::string, std::string>> signedHeaders(const testing::PhoneSigner& phone, Signed s,
                                                                 const std::string& token = kToken) {
    if (s.nonce.empty()) s.nonce = nextNonce();
    if (s.stamp == 0) s.stamp = now;
    std::vector<std::pair<std::string, std::string>> h{
        {"X-Vimbrel-Private-Sig", phone.header(s.method, s.target, s.stamp, s.nonce)}};
    if (!token.empty()) h.emplace_back("X-Vimbrel-Device", token);
    return h;
  }
  // privateWho over a request as it is sent.
  std::optional<PrivateStore::Who> who(const std::string& method, const std::string& target,
                                       std::vector<std::pair<std::string, std::string>> headers,
                                       bool signatureRequired = true) {
    auto r = testing::makeRequest(
        {.method = method, .target = target, .headers = std::move(headers), .body = "", .remoteAddr = kPhoneAddress});
    return store->privateWho(r, signatureRequired);
  }
  bool signedWho(const testing::PhoneSigner& phone, Signed s) {
    auto h = signedHeaders(phone, s);
    return who(s.method, s.target, h).has_value();
  }
  static std::vector<std::pair<std::string, std::string>> bareKey(const testing::PhoneSigner& phone) {
    return {{"X-Vimbrel-Private", phone.key}};
  }

  // A pass for the item, asked with a signed request; the recorded answer.
  testing::Recorder askPass(const testing::PhoneSigner& phone, const std::string& id, const std::string& token = kToken,
                            const std::string& from = kPhoneAddress) {
    return testing::run([this](http::Request& r, http::ResponseWriter& w) { store->handlePrivatePass(r, w); },
                        {.method = "POST",
                         .target = "/api/private/pass",
                         .headers = signedHeaders(phone, {.method = "POST", .target = "/api/private/pass"}, token),
                         .body = boost::json::serialize(boost::json::object{{"id", id}}),
                         .remoteAddr = from});
  }
  std::string pass(const testing::PhoneSigner& phone, const std::string& id, const std::string& token = kToken) {
    auto answer = askPass(phone, id, token);
    EXPECT_EQ(answer.status(), 200) << answer.body();
    if (answer.status() != 200) return "";
    return std::string(boost::json::parse(answer.body()).at("pass").as_string());
  }
  // Whether the pass opens the target for a caller with that token (none: "") and address.
  bool passOpens(const std::string& pass, const std::string& id, const std::string& target,
                 const std::string& method = "GET", const std::string& token = kToken,
                 const std::string& from = kPhoneAddress) {
    std::vector<std::pair<std::string, std::string>> h;
    if (!token.empty()) h.emplace_back("X-Vimbrel-Device", token);
    auto r = testing::makeRequest({.method = method, .target = target, .headers = h, .body = "", .remoteAddr = from});
    return store->passOK(r, pass, id);
  }
  std::string fileOf(const media::Info& item) const { return "/api/media/" + item.ID + "/file"; }
};

}  // namespace vimbrel::server::testing_phones
