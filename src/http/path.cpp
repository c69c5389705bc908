/*
 * Turns the target of a request line into a path, a raw query and an authority, and splits queries
 * into parameters. parseTarget() cuts the raw text first, then has unescapePath() decode and check
 * the path, and only then calls cleanPath(). That order matters: an escaped delimiter cannot move
 * a cut, while an escaped dot or slash is seen by the cleaning, so "/a/%2e%2e/b" becomes "/b".
 */
#include "http/path.h"

#include <cstdint>

#include "base/text.h"
#include "http/headers.h"

namespace vimbrel::http {
namespace {

// Decodes %XX escapes; with `plusIsSpace`, "+" stands for a blank (query values).
Result<std::string> unescape(std::string_view raw, bool plusIsSpace) {
  auto decoded = text::percentDecode(raw, plusIsSpace ? text::PercentForm::form : text::PercentForm::path);
  if (!decoded) return fail("malformed escape in path");
  return *decoded;
}

}  // namespace

Result<std::string> unescapePath(std::string_view raw) {
  auto decoded = unescape(raw, false);
  if (!decoded) return decoded;
  for (char c : *decoded) {
    // Plain char may be signed; without the cast, UTF-8 bytes from 0x80 up would be negative and
    // count as control characters.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return fail("control character in path");
  }
  if (!text::validUtf8(*decoded)) return fail("path is not valid UTF-8");
  return decoded;
}

std::string cleanPath(std::string_view decoded) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  // `<=` lets an empty text and the empty piece after a final "/" take one more round, which adds
  // no segment. The segments are views into `decoded`.
  while (start <= decoded.size()) {
    std::size_t end = decoded.find('/', start);
    if (end == std::string_view::npos) end = decoded.size();
    std::string_view seg = decoded.substr(start, end - start);
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    start = end + 1;
  }
  std::string out;
  for (auto seg : segments) {
    out.push_back('/');
    out.append(seg);
  }
  if (out.empty()) return "/";
  // Looks at the decoded text, not at the segments: "/a/b/../" gives "/a/", but "/a/b/.." gives
  // "/a".
  if (!decoded.empty() && decoded.back() == '/') out.push_back('/');
  return out;
}

Result<Target> parseTarget(std::string_view target) {
  if (target.empty()) return fail("empty request target");
  std::string_view authority;
  if (target.front() != '/') {
    // The absolute form names the scheme and host before the path.
    std::size_t colon = target.find("://");
    // Targets such as "*" or "host:443" end here, having neither a leading "/" nor a scheme.
    if (colon == std::string_view::npos) return fail("bad request target");
    std::string_view scheme = target.substr(0, colon);
    if (!text::equalsIgnoreCase(scheme, "http") && !text::equalsIgnoreCase(scheme, "https"))
      return fail("bad request target");
    std::size_t end = target.find_first_of("/?#", colon + 3);
    authority = target.substr(colon + 3, end == std::string_view::npos ? std::string_view::npos : end - colon - 3);
    if (authority.empty()) return fail("bad request target");
    target = end == std::string_view::npos ? std::string_view() : target.substr(end);
  }
  std::string_view rawPath = target;
  std::string_view rawQuery;
  // The first raw "?" ends the path, so "/a%3Fb?c" has the path "/a?b" and the query "c".
  if (std::size_t q = target.find('?'); q != std::string_view::npos) {
    rawPath = target.substr(0, q);
    rawQuery = target.substr(q + 1);
  }
  if (rawPath.empty()) rawPath = "/";  // "http://host" and "http://host?q" name the root
  if (rawPath.find('#') != std::string_view::npos || rawQuery.find('#') != std::string_view::npos) {
    return fail("bad request target");
  }
  auto decoded = unescapePath(rawPath);
  if (!decoded) return std::unexpected(decoded.error());
  return Target{cleanPath(*decoded), std::string(rawQuery), std::string(authority)};
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view rawQuery) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start <= rawQuery.size()) {
    std::size_t end = rawQuery.find('&', start);
    if (end == std::string_view::npos) end = rawQuery.size();
    std::string_view pair = rawQuery.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) continue;
    std::string_view key = pair;
    std::string_view value;
    // Only the first "=" splits: "k=a=b" has the value "a=b", and a bare "k" has an empty one.
    // Decoding comes after the splitting, so "%26" and "%3D" stay part of their key or value.
    if (std::size_t eq = pair.find('='); eq != std::string_view::npos) {
      key = pair.substr(0, eq);
      value = pair.substr(eq + 1);
    }
    auto k = unescape(key, true);
    auto v = unescape(value, true);
    if (!k || !v) continue;
    out.emplace_back(std::move(*k), std::move(*v));
  }
  return out;
}

}  // namespace vimbrel::http
