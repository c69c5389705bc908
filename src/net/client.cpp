/*
 * Performs one blocking HTTP exchange per call through libcurl and turns the outcome into an
 * Answer or an error. Both public request methods end in run, which makes a fresh handle, points
 * the callbacks at a Transfer on its own stack and reads that back once curl_easy_perform returns.
 * The callbacks can end a transfer early, and the flags they leave in Transfer decide whether this
 * counts as success or as "stopped". Two helpers for form text and host names stand apart from
 * this.
 */
#include "net/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "base/text.h"
#include "http/response.h"

namespace vimbrel::net {
namespace {

// call_once makes threads that arrive together wait until the one global set-up is done, so no
// handle is made before it.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns the handle and the header list for one run. libcurl keeps only a pointer to the list, so it
// has to live until the transfer is over; freeing both here covers the early returns too.
struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    if (headers != nullptr) curl_slist_free_all(headers);
    if (h != nullptr) curl_easy_cleanup(h);
  }
};

// What the callbacks fill while a transfer runs.
struct Transfer {
  Answer answer;
  std::size_t maxBody = 0;
  // Null means the body is collected in `answer`, up to maxBody.
  const std::function<bool(std::string_view)>* sink = nullptr;
  const std::atomic<bool>* stop = nullptr;
  // Set by a raised stop as well as by a sink that answers false, so both come out of run as
  // "stopped".
  bool stopped = false;
  CURL* handle = nullptr;
  bool onlyOK = false;
  bool statusAsked = false;
  bool refused = false;  // not a 200 answer under onlyOK: the body is not wanted
  std::string statusLineReason;
};

// libcurl calls this about once a second while a transfer waits, and more often while bytes
// flow: the moment to notice a stop.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->stop != nullptr && t->stop->load()) {
    t->stopped = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

// libcurl takes a return value other than the number of bytes offered as an error and ends the
// transfer with CURLE_WRITE_ERROR. The flag set before each early return tells run which case it
// was.
std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  if (t->sink != nullptr) {
    // Asked at the first piece of body, when the status line has already been read, and not again
    // for later pieces.
    if (t->onlyOK && !t->statusAsked) {
      t->statusAsked = true;
      long status = 0;
      curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
      if (status != 200) {
        t->refused = true;
        return 0;  // ends the transfer; the answer's status is what the caller wanted
      }
    }
    if (!(*t->sink)(std::string_view(data, len))) {
      t->stopped = true;
      return 0;  // aborts the transfer
    }
    return len;
  }
  // With maxBody 10 and 8 bytes held, room is 2: a piece of 5 adds 2 bytes and sets `cut`. A piece
  // of exactly 2 fits, and the body is not marked as cut. The inner min keeps the unsigned
  // subtraction from wrapping.
  std::size_t room = t->maxBody - std::min(t->maxBody, t->answer.body.size());
  if (len > room) {
    t->answer.body.append(data, room);
    t->answer.cut = true;
    return 0;  // no need to read what will not be kept
  }
  t->answer.body.append(data, len);
  return len;
}

// Header lines of every answer in a redirect chain arrive here; the status line of the
// last one is what counts, so a new status line starts over.
std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // Without these resets, a redirect's reason or content type would show up in a final answer
    // that sends none.
    t->statusLineReason.clear();
    t->answer.contentType.clear();
    // "HTTP/1.1 404 Not Found": the reason is what follows the code.
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      // In the example the blanks are at 8 and 12, so the reason starts at 13. "HTTP/2 200" has no
      // second blank; the reason stays empty and run fills in the standard one.
      std::size_t sp2 = line.find(' ', sp + 1);
      if (sp2 != std::string_view::npos) t->statusLineReason = std::string(line.substr(sp2 + 1));
    }
    return size * n;
  }
  std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    // Header names are case-insensitive, and HTTP/2 sends them in lower case.
    const std::string name = text::asciiLower(line.substr(0, colon));
    if (name == "content-type") {
      std::string_view v = line.substr(colon + 1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      t->answer.contentType = std::string(v);
    }
  }
  return size * n;
}

Result<Answer> run(const Get& g, std::chrono::milliseconds clientTimeout, const std::string& authorities,
                   std::size_t maxBody, const std::function<bool(std::string_view)>* sink) {
  globalInit();
  Easy e;
  if (e.h == nullptr) return fail("cannot make a request");
  Transfer t;
  t.maxBody = maxBody;
  t.sink = sink;
  t.stop = g.stop;
  t.handle = e.h;
  t.onlyOK = g.onlyOK;
  std::chrono::milliseconds limit = clientTimeout;
  // The shorter positive limit wins: a time-out of 30 s with a deadline of 5 s gives 5 s, with a
  // deadline of 60 s it stays 30 s. A client time-out of 0 sets no bound, so any positive deadline
  // replaces it.
  if (g.deadline.count() > 0 && (limit.count() == 0 || g.deadline < limit)) limit = g.deadline;

  curl_easy_setopt(e.h, CURLOPT_URL, g.url.c_str());
  curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e.h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e.h, CURLOPT_FOLLOWLOCATION, g.followRedirects ? 1L : 0L);
  if (!authorities.empty()) curl_easy_setopt(e.h, CURLOPT_CAINFO, authorities.c_str());
  if (g.postBody) {
    // The explicit size lets the body hold zero bytes. libcurl does not copy the data, so
    // g.postBody must stay unchanged until the transfer ends.
    curl_easy_setopt(e.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(g.postBody->size()));
    curl_easy_setopt(e.h, CURLOPT_POSTFIELDS, g.postBody->data());
  }
  curl_easy_setopt(e.h, CURLOPT_MAXREDIRS, 10L);
  // Keeps libcurl from using signals for its time-outs, which is unsafe in a program with several
  // threads.
  curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
  if (g.compressed) curl_easy_setopt(e.h, CURLOPT_ACCEPT_ENCODING, "");  // whatever libcurl can decode
  if (g.stop != nullptr) {
    curl_easy_setopt(e.h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(e.h, CURLOPT_XFERINFODATA, &t);
    // Progress calls are off by default; without this onProgress would never run.
    curl_easy_setopt(e.h, CURLOPT_NOPROGRESS, 0L);
  }
  if (limit.count() > 0) curl_easy_setopt(e.h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT_MS, 10'000L);
  if (!g.userAgent.empty()) curl_easy_setopt(e.h, CURLOPT_USERAGENT, g.userAgent.c_str());
  for (const auto& [name, value] : g.headers) {
    std::string line = name + ": " + value;
    e.headers = curl_slist_append(e.headers, line.c_str());
  }
  if (e.headers != nullptr) curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e.h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e.h, CURLOPT_HEADERDATA, &t);

  CURLcode rc = curl_easy_perform(e.h);
  // Must come before the error check: a capped or refused body is a valid answer, while a sink's
  // stop sets neither flag and still fails below.
  if (rc == CURLE_WRITE_ERROR && (t.answer.cut || t.refused)) rc = CURLE_OK;  // stopped on purpose
  if (rc != CURLE_OK) {
    if (t.stopped) return fail("stopped");
    // curl_easy_strerror names the failure without the address, unlike the error buffer.
    return fail(curl_easy_strerror(rc));
  }
  long status = 0;
  curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &status);
  t.answer.status = static_cast<int>(status);
  t.answer.reason = t.statusLineReason.empty() ? std::string(http::statusText(t.answer.status)) : t.statusLineReason;
  return std::move(t.answer);
}

}  // namespace

Client::Client(std::chrono::milliseconds timeout, std::string authorities)
    : timeout_(timeout), authorities_(std::move(authorities)) {}

Result<Answer> Client::get(const Get& g) const { return run(g, timeout_, authorities_, g.maxBody, nullptr); }

Result<Answer> Client::stream(const Get& g, const std::function<bool(std::string_view)>& sink) const {
  // The cap of 0 is never looked at, because onBody returns from its sink branch first. The
  // pointer to `sink` is needed only until run returns.
  return run(g, timeout_, authorities_, 0, &sink);
}

std::string formEncode(std::vector<std::pair<std::string, std::string>> values) {
  // Stability keeps the values of one key in their given order: b=2, a=9, a=1 becomes
  // "a=9&a=1&b=2".
  std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : values) {
    if (!out.empty()) out.push_back('&');
    out += text::percentEncode(k, text::PercentForm::form);
    out.push_back('=');
    out += text::percentEncode(v, text::PercentForm::form);
  }
  return out;
}

std::string hostOf(std::string_view url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  // The path and query go first, so that an "@" or ":" inside them cannot be taken for part of the
  // authority.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // An IPv6 address contains colons itself, so its end is the bracket: "[::1]:8443" gives "::1",
  // and a missing bracket gives "".
  if (rest.starts_with('[')) {
    std::size_t close = rest.find(']');
    return close == std::string_view::npos ? std::string() : std::string(rest.substr(1, close - 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace vimbrel::net
