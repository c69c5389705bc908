// Three small endpoints: the address list for apps, client timing reports and client
// error reports.
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "json/json.h"
#include "log/log.h"
#include "server/answers.h"
#include "server/front/marks.h"
#include "server/endpoints/endpoints.h"

namespace vimbrel::server {

namespace {

// A client word: one to twelve lower-case ASCII letters or digits.
bool clientWord(std::string_view s) {
  // The loop alone would accept an empty string, so the empty check is what refuses a report whose
  // word was left out and kept its empty default.
  if (s.empty() || s.size() > 12) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

struct Metric {
  std::string client, kind, mode;
  std::int64_t ms = 0;
  std::int64_t link = 0;
};
template <class F>
void fields(F& f, Metric& x) {
  f("client", x.client);
  f("kind", x.kind);
  f("mode", x.mode);
  f("ms", x.ms);
  f("link", x.link);
}

struct ClientError {
  std::string client, message;
  std::int64_t line = 0;
};
template <class F>
void fields(F& f, ClientError& x) {
  f("client", x.client);
  f("message", x.message);
  f("line", x.line);
}

struct Addresses {
  std::vector<std::string> addresses;
  std::optional<AppEntry> remote;
};
template <class F>
void fields(F& f, Addresses& x) {
  f("addresses", x.addresses);
  f.omitEmpty("remote", x.remote);
}

struct SetupAnswer {
  bool needed = false;
};
template <class F>
void fields(F& f, SetupAnswer& x) {
  f("needed", x.needed);
}

}  // namespace

void Endpoints::handleAddresses(http::Request& r, http::ResponseWriter& w) {
  Addresses answer;
  // An outside caller gets no home addresses. With home addresses A and B and a remote entry U,
  // the list is U, A, B when U has no pin; with a pin it stays A, B and U appears only under
  // "remote".
  if (!cameFromOutside(r)) answer.addresses = homeNetwork_.lanAddresses();
  answer.remote = remoteAccess_.remoteForApps();
  // An address that needs no pin is one an app can simply use: it goes first.
  if (answer.remote && answer.remote->pin.empty()) answer.addresses.insert(answer.addresses.begin(), answer.remote->url);
  writeJSON(w, answer);
}

void Endpoints::handleSetupState(http::Request&, http::ResponseWriter& w) {
  // Headers have to be in place before writeJSON starts the answer.
  w.header().set("Cache-Control", "no-store");
  writeJSON(w, SetupAnswer{});
}

void Endpoints::handleMetric(http::Request& r, http::ResponseWriter& w) {
  Metric m;
  // Evaluated left to right, so the fields are checked only after readJSON succeeded. Both 0 and
  // 600000 ms pass; 600001 is refused. Words made only of letters and digits cannot split the log
  // line below.
  if (!readJSON(r, 1024, m) || !clientWord(m.client) || !clientWord(m.kind) || !clientWord(m.mode) || m.ms < 0 ||
      m.ms > 600000) {
    http::writeError(w, 400, "bad metric");
    return;
  }
  // Zero, the default, or a negative link is not refused; it only leaves the suffix off.
  std::string suffix = m.link > 0 ? strf("  link %d kbit/s", m.link) : std::string();
  log::logf("timing %-7s %-5s %-9s %5d ms%s", m.client, m.kind, m.mode, m.ms, suffix);
  w.writeHeader(204);
}

void Endpoints::handleClientError(http::Request& r, http::ResponseWriter& w) {
  ClientError e;
  if (!readJSON(r, 2048, e) || !clientWord(e.client)) {
    http::writeError(w, 400, "bad report");
    return;
  }
  std::string message;
  // Bytes outside printable ASCII are dropped, line feeds included, which keeps a report on one
  // log line. The limit counts kept characters, so dropped bytes do not use it up.
  for (char c : e.message) {
    if (c >= 32 && c <= 126) message.push_back(c);
    if (message.size() == 300) break;
  }
  log::logf("client error (%s, line %d): %s", e.client, e.line, message);
  w.writeHeader(204);
}

void Endpoints::handleQuit(http::Request&, http::ResponseWriter& w) {
  w.writeHeader(204);
  (void)w.flush();  // the answer goes out before anything is flushed or stopped
  log::line("quit requested from Settings");
  // Stopping runs on its own thread so that this handler can return without waiting for it. The
  // detached thread holds only a reference, so the object behind quit_ must live until quit()
  // returns.
  std::thread([&quit = quit_] { quit.quit(); }).detach();
}

}  // namespace vimbrel::server
