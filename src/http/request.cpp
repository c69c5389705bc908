/*
 * Holds what a handler can ask of a request and the state that lasts across a parked one. Queries
 * and cookies are parsed afresh from the raw text at each call, while path values and marks are
 * short lists searched in order. park() either records a wait, which takeParking() later collects,
 * or waits on the spot; both ways end with resumed_ set, and it stays set.
 */
#include "http/request.h"

#include "base/text.h"
#include "http/path.h"
#include "http/wake.h"

namespace vimbrel::http {

const Error ErrBodyTooLarge("http: request body too large");
const Error ErrBodyTimedOut("http: request body too slow");

Request::Request(Parts parts, std::shared_ptr<BodySource> body, std::stop_token stop)
    : parts_(std::move(parts)), body_(std::move(body)), stop_(std::move(stop)) {}

void Request::setStopSource(std::stop_source source) {
  // The token is taken before the move, which leaves `source` without a stop state. Tokens handed
  // out earlier still follow the old source.
  stop_ = source.get_token();
  source_ = std::move(source);
}

std::string Request::remoteHost() const {
  std::string_view a = parts_.remoteAddr;
  if (!a.empty() && a.front() == '[') {
    std::size_t close = a.find(']');
    return std::string(close == std::string_view::npos ? a.substr(1) : a.substr(1, close - 1));
  }
  std::size_t colon = a.rfind(':');
  if (colon != std::string_view::npos && a.find(':') == colon) return std::string(a.substr(0, colon));
  return std::string(a);
}

std::string Request::query(std::string_view key) const {
  for (auto& [k, v] : parseQuery(parts_.rawQuery)) {
    if (k == key) return v;
  }
  return {};
}

bool Request::hasQuery(std::string_view key) const {
  for (auto& [k, v] : parseQuery(parts_.rawQuery)) {
    if (k == key) return true;
  }
  return false;
}

std::string Request::cookie(std::string_view name) const {
  for (std::string_view line : parts_.headers.values("Cookie")) {
    std::size_t start = 0;
    while (start < line.size()) {
      std::size_t end = line.find(';', start);
      if (end == std::string_view::npos) end = line.size();
      const std::string_view pair = text::trim(line.substr(start, end - start), text::kBlanks);
      start = end + 1;
      std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
      std::string_view value = pair.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      // An empty value does not end the search: sid=""; sid="x1" gives x1, the quotes being
      // removed first.
      if (!value.empty()) return std::string(value);
    }
  }
  return {};
}

std::string_view Request::pathValue(std::string_view name) const {
  for (const auto& [k, v] : pathValues_) {
    if (k == name) return v;
  }
  return {};
}

// A repeated name overwrites its value. Views from pathValue() point into this list, so they must
// not be kept across this call, which may replace or move the text.
void Request::setPathValue(std::string_view name, std::string value) {
  for (auto& [k, v] : pathValues_) {
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  pathValues_.emplace_back(std::string(name), std::move(value));
}

Result<std::string> Request::readBody(std::size_t cap) {
  if (!body_) return std::string();
  return body_->readAll(cap);
}

void Request::setMark(const MarkKey& key, std::any value) {
  for (auto& [k, v] : marks_) {
    // Keys match by address, not by `name`: two MarkKey objects with equal names are different
    // keys.
    if (k == &key) {
      v = std::move(value);
      return;
    }
  }
  marks_.emplace_back(&key, std::move(value));
}

const std::any* Request::mark(const MarkKey& key) const {
  for (const auto& [k, v] : marks_) {
    if (k == &key) return &v;
  }
  return nullptr;
}

void Request::park(std::shared_ptr<Wake> wake, std::chrono::milliseconds patience) {
  if (parkable_) {
    parking_ = Parking{std::move(wake), patience};
    return;
  }
  // The wait may end by the wake, the patience or a stop, and a null wake does not wait at all.
  // The handler is not told which, so it has to look at its own condition again.
  if (wake) wake->wait(patience, stop_);
  resumed_ = true;
}

std::optional<Request::Parking> Request::takeParking() {
  std::optional<Parking> p = std::move(parking_);
  // Moving from an optional leaves it engaged, so without the reset parked() would stay true.
  parking_.reset();
  if (p) resumed_ = true;
  return p;
}

Result<std::string> TextBody::readAll(std::size_t cap) {
  if (read_) return std::string();
  // Set before the size check, so a body refused as too large also reads as "" the next time.
  read_ = true;
  if (text_.size() > cap) return fail(ErrBodyTooLarge);
  return std::move(text_);
}

}  // namespace vimbrel::http
