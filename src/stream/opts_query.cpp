/*
 * Turns the key and value pairs of a stream address into Opts: valueOf finds the text, numberOf
 * parses it strictly, and a missing or unreadable value falls back to a default instead of raising
 * an error. optsFromQuery fills the fields in order, and videoCopy has to be set before burnSub,
 * which depends on it. decimalOf gives other callers the same strict number reading.
 */
#include "stream/opts_query.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "stream/plan.h"

namespace vimbrel::stream {

namespace {

// The highest picture subtitle position a stream may name.
constexpr int kLastBurnSub = 63;

// The first value of the key, or nullopt.
std::optional<std::string_view> valueOf(const std::vector<std::pair<std::string, std::string>>& query,
                                        std::string_view key) {
  for (const auto& [k, v] : query) {
    if (k == key) return std::string_view(v);
  }
  return std::nullopt;
}

// A number written whole, with an optional sign in front; nullopt for anything else.
template <class T>
std::optional<T> numberOf(std::string_view s) {
  // from_chars takes a minus but no plus, so one plus is dropped by hand; the checks after it
  // refuse "+-5" and "++5".
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  if (s.empty() || s.starts_with('+')) return std::nullopt;
  T out{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text must be consumed: "12x" stops at the x, and "1.5" read as an int stops at the
  // dot, so both give nullopt.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(out)) return std::nullopt;
  }
  return out;
}

template <class T>
T numberOr(const std::vector<std::pair<std::string, std::string>>& query, std::string_view key, T otherwise) {
  const auto v = valueOf(query, key);
  if (!v) return otherwise;
  return numberOf<T>(*v).value_or(otherwise);
}

bool truth(std::string_view s) {
  return s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True";
}

}  // namespace

Opts optsFromQuery(const std::vector<std::pair<std::string, std::string>>& query) {
  Opts o;
  o.start = numberOr<double>(query, "start", 0);
  o.audioIndex = numberOr<int>(query, "a", 0);
  o.videoCopy = truth(valueOf(query, "vc").value_or(""));
  o.tonemap = truth(valueOf(query, "tm").value_or(""));
  o.audio = std::string(valueOf(query, "ac").value_or(""));
  const std::string_view fmt = valueOf(query, "fmt").value_or("");
  if (fmt == "ts" || fmt == "mkv") o.container = std::string(fmt);
  o.height = numberOr<int>(query, "h", 0);
  const double speed = numberOr<double>(query, "sp", 0);
  o.speed = fastSpeed(speed) ? speed : 0;
  const int burn = numberOr<int>(query, "bs", -1);
  // The fallback is -1 because 0 is a real position.
  o.burnSub = !o.videoCopy && burn >= 0 && burn <= kLastBurnSub ? burn : -1;
  return o;
}

std::optional<double> decimalOf(std::string_view text) { return numberOf<double>(text); }

}  // namespace vimbrel::stream
