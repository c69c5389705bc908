// The one formatting helper of the program: every log line and every error text is made
// with it. Formats use printf-style placeholders with these meanings:
//   %s  a text                      %d  a decimal integer
//   %v  a value in its plain form (an error as its message, "<nil>" for no error)
//   %q  a text in double quotes, with its special characters escaped
//   %w  an error's message; errorf keeps that error as the cause of the new one
//   %%  a percent sign
// Flags and widths as in printf: "%-7s" pads a text to 7 characters on the right, "%5d"
// pads on the left, "%03d" with zeros; "%x"/"%X" print integers in hexadecimal, "%c" a
// character, "%f"/"%g"/"%e" floating-point values (with precision, "%.2f"). A verb that
// does not fit its argument, or a missing or extra argument, shows in the text as
// "%!d(string=abc)", "%!s(MISSING)" or "%!(EXTRA string=abc)", never as a crash.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"

namespace vimbrel {

// One argument of a format, as the formatter sees it. Made implicitly from the usual
// types; texts are referenced, not copied, so arguments must outlive the call (they do
// when passed straight to strf/errorf).
class FormatArg {
 public:
  enum class Kind { text, signedInt, unsignedInt, floating, boolean, error, nil };

  FormatArg(std::string_view s) : kind_(Kind::text), text_(s) {}
  FormatArg(const std::string& s) : kind_(Kind::text), text_(s) {}
  FormatArg(const char* s) : kind_(Kind::text), text_(s ? std::string_view(s) : std::string_view()) {}
  FormatArg(char c) : kind_(Kind::signedInt), int_(static_cast<unsigned char>(c)) {}
  FormatArg(bool b) : kind_(Kind::boolean), int_(b ? 1 : 0) {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  FormatArg(T v) {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::signedInt;
      int_ = static_cast<std::int64_t>(v);
    } else {
      kind_ = Kind::unsignedInt;
      uint_ = static_cast<std::uint64_t>(v);
    }
  }
  template <class T>
    requires std::is_floating_point_v<T>
  FormatArg(T v) : kind_(Kind::floating), float_(static_cast<double>(v)) {}
  FormatArg(const Error& e) : kind_(Kind::error), error_(&e) {}
  FormatArg(const Error* e) : kind_(e ? Kind::error : Kind::nil), error_(e) {}
  FormatArg(const std::optional<Error>& e) : kind_(e ? Kind::error : Kind::nil), error_(e ? &*e : nullptr) {}
  FormatArg(std::nullptr_t) : kind_(Kind::nil) {}

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  std::int64_t signedValue() const { return int_; }
  std::uint64_t unsignedValue() const { return uint_; }
  double floatValue() const { return float_; }
  const Error* error() const { return error_; }

 private:
  Kind kind_ = Kind::nil;
  std::string_view text_;
  std::int64_t int_ = 0;
  std::uint64_t uint_ = 0;
  double float_ = 0;
  const Error* error_ = nullptr;
};

std::string formatArgs(std::string_view format, std::span<const FormatArg> args);

// The formatted text.
template <class... Args>
std::string strf(std::string_view format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg(nullptr)};
  return formatArgs(format, std::span<const FormatArg>(list, sizeof...(Args)));
}

// A new error with the formatted text; the first %w argument becomes its cause.
Error errorFromArgs(std::string_view format, std::span<const FormatArg> args);

template <class... Args>
Error errorf(std::string_view format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg(nullptr)};
  return errorFromArgs(format, std::span<const FormatArg>(list, sizeof...(Args)));
}

// A text in double quotes with backslash escapes: \" \\ \a \b \f \n \r \t \v, other
// control characters and invalid UTF-8 bytes as \xHH, other unprintable characters as
// \uHHHH or \UHHHHHHHH. Printable Unicode characters stay as they are.
std::string quote(std::string_view text);

// A duration in the compact notation of hours, minutes and seconds that logs use:
// "1h0m0s", "5m0s", "1.5s", "250ms", "0s"; the seconds keep their fraction without its
// trailing zeros, and a negative duration has a leading "-".
std::string durationText(std::chrono::milliseconds d);

}  // namespace vimbrel
