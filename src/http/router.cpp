/*
 * Turns patterns into lists of segments and picks, for a method and path, the matching route with
 * the narrowest set of requests. Registration compares a new route with those already held and
 * refuses it when the two are equal or overlap without one containing the other. Lookup relies on
 * that: one pass that keeps the more specific of two matches finds the winner in whatever order
 * routes were added. Serving then hands the captured values to the request before the handler
 * runs.
 */
#include "http/router.h"

#include "base/format.h"

namespace vimbrel::http {
namespace {

// `wild` and `multi` are not both set; an empty `text` marks the anonymous rest, since a named
// wildcard needs a non-empty name.
struct Segment {
  std::string text;  // a literal segment, or the wildcard's name
  bool wild = false;
  bool multi = false;  // "{name...}", or the anonymous rest after a final "/"
};

// How the sets of requests that two patterns match relate.
enum class Rel { equivalent, moreGeneral, moreSpecific, disjoint, overlaps };

Rel inverse(Rel r) {
  if (r == Rel::moreGeneral) return Rel::moreSpecific;
  if (r == Rel::moreSpecific) return Rel::moreGeneral;
  return r;
}

// Joins the relations of two independent parts, such as two segments or method and path. One
// disjoint part makes the whole disjoint. Opposite directions overlap: "/a/{x}" is narrower than
// "/{y}/b" in the first segment and wider in the second, yet both match "/a/b".
Rel combine(Rel r1, Rel r2) {
  switch (r1) {
    case Rel::equivalent:
      return r2;
    case Rel::disjoint:
      return Rel::disjoint;
    case Rel::overlaps:
      return r2 == Rel::disjoint ? Rel::disjoint : Rel::overlaps;
    case Rel::moreGeneral:
    case Rel::moreSpecific:
      if (r2 == Rel::equivalent) return r1;
      if (r2 == inverse(r1)) return Rel::overlaps;
      return r2;
  }
  return Rel::overlaps;
}

Rel compareSegments(const Segment& a, const Segment& b) {
  if (a.multi && b.multi) return Rel::equivalent;
  if (a.multi) return Rel::moreGeneral;
  if (b.multi) return Rel::moreSpecific;
  if (a.wild && b.wild) return Rel::equivalent;
  if (a.wild) return Rel::moreGeneral;
  if (b.wild) return Rel::moreSpecific;
  return a.text == b.text ? Rel::equivalent : Rel::disjoint;
}

bool endsMulti(const std::vector<Segment>& s) { return !s.empty() && s.back().multi; }

// Compares segment by segment, then settles a difference in length. "/a/{rest...}" against
// "/a/b/c" is more general after two segments, and its multi end covers the "c" left over. "/a"
// against "/a/{rest...}" is disjoint, because the latter needs at least the slash after "a".
Rel comparePaths(const std::vector<Segment>& a, const std::vector<Segment>& b) {
  if (a.size() != b.size() && !endsMulti(a) && !endsMulti(b)) return Rel::disjoint;
  Rel rel = Rel::equivalent;
  std::size_t i = 0;
  for (; i < a.size() && i < b.size(); ++i) {
    rel = combine(rel, compareSegments(a[i], b[i]));
    if (rel == Rel::disjoint) return rel;
  }
  if (i == a.size() && i == b.size()) return rel;
  if (a.size() < b.size() && endsMulti(a)) return combine(rel, Rel::moreGeneral);
  if (b.size() < a.size() && endsMulti(b)) return combine(rel, Rel::moreSpecific);
  return Rel::disjoint;
}

Rel compareMethods(std::string_view a, std::string_view b) {
  if (a == b) return Rel::equivalent;
  if (a.empty()) return Rel::moreGeneral;
  if (b.empty()) return Rel::moreSpecific;
  // Follows from GET routes answering HEAD too; find() has the same rule and the two must agree.
  if (a == "GET" && b == "HEAD") return Rel::moreGeneral;
  if (a == "HEAD" && b == "GET") return Rel::moreSpecific;
  return Rel::disjoint;
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  }
  return true;
}

// Splits a cleaned request path into segments; a final "/" gives a final empty segment.
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> out;
  // No segments at all means no match in find(), since a registered route has at least one. "/"
  // gives one empty segment, "/fonts/" gives "fonts" and an empty one. The views point into
  // `path`, which must outlive them.
  if (path.empty() || path.front() != '/') return out;
  std::size_t start = 1;
  while (true) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      out.push_back(path.substr(start));
      break;
    }
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

struct Router::Route {
  std::string pattern;
  std::string method;  // "" for every method
  std::vector<Segment> segments;
  Handler handler;
};

// Defined here, where Route is complete, because destroying a unique_ptr to it needs the full
// type.
Router::Router() = default;
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

std::size_t Router::size() const { return routes_.size(); }

// The route joins the table only after the last check, so a failure leaves the router as it was.
Result<void> Router::handle(std::string_view pattern, Handler handler) {
  auto route = std::make_unique<Route>();
  route->pattern = std::string(pattern);
  route->handler = std::move(handler);
  std::string_view path = pattern;
  // "GET /x" splits at index 3 into "GET" and "/x". A leading blank leaves an empty method, which
  // isToken() refuses, so only a pattern without a blank takes every method.
  if (std::size_t blank = pattern.find(' '); blank != std::string_view::npos) {
    route->method = std::string(pattern.substr(0, blank));
    path = pattern.substr(blank + 1);
    if (!isToken(route->method)) return fail(strf("route %q: bad method", pattern));
  }
  if (path.empty() || path.front() != '/') return fail(strf("route %q: the path must begin with \"/\"", pattern));
  auto parts = splitPath(path);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    bool last = i + 1 == parts.size();
    if (part.empty()) {
      if (!last) return fail(strf("route %q: empty segment", pattern));
      route->segments.push_back(Segment{"", false, true});
      continue;
    }
    if (part.front() == '{') {
      if (part.back() != '}') return fail(strf("route %q: bad wildcard", pattern));
      // A lone "{" was refused above, so the part has at least two characters. "{name...}" has
      // nine: the seven inside are "name...", and dropping three leaves "name".
      std::string_view name = part.substr(1, part.size() - 2);
      bool multi = name.ends_with("...");
      if (multi) name.remove_suffix(3);
      if (!isToken(name)) return fail(strf("route %q: bad wildcard name", pattern));
      if (multi && !last) return fail(strf("route %q: \"...\" only at the end", pattern));
      for (const auto& s : route->segments) {
        if ((s.wild || s.multi) && s.text == name) return fail(strf("route %q: wildcard named twice", pattern));
      }
      route->segments.push_back(Segment{std::string(name), !multi, multi});
      continue;
    }
    if (part.find_first_of("{}") != std::string_view::npos) return fail(strf("route %q: bad segment", pattern));
    route->segments.push_back(Segment{std::string(part), false, false});
  }
  for (const auto& other : routes_) {
    // "GET /a/{id}" against "/a/b" is narrower by method but wider by path, so it is refused: GET
    // "/a/b" would fit both.
    Rel rel = combine(compareMethods(route->method, other->method), comparePaths(route->segments, other->segments));
    if (rel == Rel::equivalent) return fail(strf("route %q: registered already as %q", pattern, other->pattern));
    if (rel == Rel::overlaps) {
      return fail(strf("route %q conflicts with %q: some requests match both, neither is more specific", pattern,
                       other->pattern));
    }
  }
  routes_.push_back(std::move(route));
  return {};
}

const Router::Route* Router::find(std::string_view method, std::string_view path,
                                  std::vector<std::pair<std::string, std::string>>* values) const {
  auto parts = splitPath(path);
  const Route* best = nullptr;
  for (const auto& r : routes_) {
    if (!r->method.empty() && r->method != method && !(r->method == "GET" && method == "HEAD")) continue;
    const auto& segs = r->segments;
    bool ok = true;
    std::size_t i = 0;
    for (; i < segs.size() && ok; ++i) {
      const Segment& s = segs[i];
      if (i >= parts.size()) {
        ok = false;
      } else if (s.multi) {
        i = segs.size();  // takes the rest, however much there is
        break;
      } else if (s.wild) {
        // "/media/" ends in an empty segment, so "/media/{id}" does not take it.
        ok = !parts[i].empty();
      } else {
        ok = parts[i] == s.text;
      }
    }
    if (!ok) continue;
    // The loop only showed that there are enough parts; without a multi end, extra ones mean a
    // longer path than the pattern.
    if (!endsMulti(segs) && parts.size() != segs.size()) continue;
    // Both routes match this request, so they cannot be disjoint, and handle() refused equal and
    // overlapping pairs. One is therefore the more specific.
    if (best == nullptr ||
        combine(compareMethods(r->method, best->method), comparePaths(r->segments, best->segments)) == Rel::moreSpecific) {
      best = r.get();
    }
  }
  // Without a match the caller's vector keeps its old contents.
  if (best != nullptr && values != nullptr) {
    values->clear();
    const auto& segs = best->segments;
    // Segment i lines up with part i, as every segment before a multi end takes exactly one part.
    for (std::size_t i = 0; i < segs.size(); ++i) {
      if (segs[i].wild) {
        values->emplace_back(segs[i].text, std::string(parts[i]));
      } else if (segs[i].multi && !segs[i].text.empty()) {
        // For "/files/{p...}" and "/files/a/b/" the parts "a", "b" and "" join to "a/b/", keeping
        // the final slash.
        std::string rest;
        for (std::size_t k = i; k < parts.size(); ++k) {
          if (k > i) rest.push_back('/');
          rest.append(parts[k]);
        }
        values->emplace_back(segs[i].text, std::move(rest));
      }
    }
  }
  return best;
}

std::string Router::match(std::string_view method, std::string_view path,
                          std::vector<std::pair<std::string, std::string>>* values) const {
  const Route* r = find(method, path, values);
  // A registered pattern contains at least "/", so an empty result can only mean no match.
  return r ? r->pattern : std::string();
}

void Router::serve(Request& req, ResponseWriter& w) const {
  std::vector<std::pair<std::string, std::string>> values;
  const Route* r = find(req.method(), req.path(), &values);
  if (r == nullptr) {
    writeNotFound(w);
    return;
  }
  for (auto& [k, v] : values) req.setPathValue(k, std::move(v));
  r->handler(req, w);
}

}  // namespace vimbrel::http
