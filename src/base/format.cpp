#include "base/format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "base/text.h"

namespace vimbrel {

namespace {

// Widths and precisions beyond this are typing mistakes or hostile formats; honouring
// them would only allocate. Everything above is treated as this much.
constexpr int kMaxWidth = 1000;

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// One step of UTF-8 decoding. Malformed input (bad lead byte, truncated or overlong
// sequence, encoded surrogate, beyond U+10FFFF) yields U+FFFD for exactly one byte, so
// that a caller walking a text always moves forward and sees each bad byte once.
struct Decoded {
  char32_t rune;
  std::size_t size;
  bool valid;
};

Decoded decodeRune(std::string_view s) {
  const std::size_t len = text::utf8Length(s);
  if (len == 0) return {kReplacement, 1, false};
  return {text::utf8Value(s, len), len, true};
}

bool isValidRune(char32_t r) { return r <= kMaxCodePoint && !(r >= 0xD800 && r <= 0xDFFF); }

using text::appendUtf8;

// Characters, as a reader counts them: invalid bytes count one each.
std::size_t runeCount(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(decodeRune(s).size);
    ++n;
  }
  return n;
}

// The first `n` characters of `s`.
std::string_view truncateRunes(std::string_view s, std::size_t n) {
  std::size_t at = 0;
  while (n > 0 && at < s.size()) {
    at += decodeRune(s.substr(at)).size;
    --n;
  }
  return s.substr(0, at);
}

// Code points that would hide in or disturb a log line: controls, format characters
// (bidi marks, zero-width characters, the byte order mark, tags), every space but
// U+0020, line and paragraph separators, surrogates, private use and noncharacters.
// This is a fixed table, not the Unicode database: unassigned code points outside these
// ranges are taken as printable, which only means they are shown rather than escaped.
struct Range {
  char32_t first;
  char32_t last;
};
constexpr Range kUnprintable[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00A0, 0x00A0},   {0x00AD, 0x00AD},
    {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},
    {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},
    {0x3000, 0x3000},   {0xD800, 0xDFFF},   {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE007F},
    {0xF0000, 0x10FFFF},
};

bool isPrintable(char32_t r) {
  if (r > kMaxCodePoint) return false;
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+FFFE and U+FFFF of every plane
  for (const Range& range : kUnprintable) {
    if (r < range.first) return true;  // the table is sorted
    if (r <= range.last) return false;
  }
  return true;
}

void appendHexDigits(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kLowerHex[(value >> shift) & 0xF];
}

void appendEscapedRune(std::string& out, char32_t r, char quoteChar) {
  if (r == static_cast<char32_t>(quoteChar) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (isPrintable(r)) {
    appendUtf8(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < 0x20 || r == 0x7F) {
    out += "\\x";
    appendHexDigits(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    appendHexDigits(out, r, 4);
  } else {
    out += "\\U";
    appendHexDigits(out, r, 8);
  }
}

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    const Decoded d = decodeRune(text);
    if (!d.valid) {
      out += "\\x";
      appendHexDigits(out, static_cast<unsigned char>(text[0]), 2);
    } else {
      appendEscapedRune(out, d.rune, '"');
    }
    text.remove_prefix(d.size);
  }
  out += '"';
}

// A character literal for %q of an integer: 'a', '\n', '\''. Values that are no
// character at all show as the replacement character.
void appendQuotedRune(std::string& out, std::uint64_t value) {
  char32_t r = value > kMaxCodePoint ? kReplacement : static_cast<char32_t>(value);
  if (!isValidRune(r)) r = kReplacement;
  out += '\'';
  appendEscapedRune(out, r, '\'');
  out += '\'';
}

std::string_view kindName(FormatArg::Kind kind) {
  switch (kind) {
    case FormatArg::Kind::text: return "string";
    case FormatArg::Kind::signedInt: return "int";
    case FormatArg::Kind::unsignedInt: return "uint";
    case FormatArg::Kind::floating: return "float64";
    case FormatArg::Kind::boolean: return "bool";
    case FormatArg::Kind::error: return "error";
    case FormatArg::Kind::nil: return "<nil>";
  }
  return "?";
}

struct Spec {
  bool minus = false;
  bool plus = false;
  bool space = false;
  bool zero = false;
  bool sharp = false;
  bool widthPresent = false;
  bool precisionPresent = false;
  int width = 0;
  int precision = 0;
};

// Reads a run of decimal digits at `at`, saturating at kMaxWidth.
bool parseNumber(std::string_view format, std::size_t& at, int& value) {
  bool any = false;
  value = 0;
  while (at < format.size() && format[at] >= '0' && format[at] <= '9') {
    if (value <= kMaxWidth) value = value * 10 + (format[at] - '0');
    any = true;
    ++at;
  }
  if (value > kMaxWidth) value = kMaxWidth;
  return any;
}

class Printer {
 public:
  Printer(std::string_view format, std::span<const FormatArg> args) : format_(format), args_(args) {}

  std::string run();
  const Error* wrapped() const { return wrapped_; }

 private:
  void pad(std::string_view s, bool zeros);
  void padText(std::string_view s) { pad(s, false); }
  void printArg(const FormatArg& arg, char32_t verb);
  void printPlain(const FormatArg& arg);
  void badVerb(const FormatArg& arg, char32_t verb);
  void formatText(std::string_view s, char32_t verb);
  void formatHexBytes(std::string_view s, bool upper);
  void formatInteger(std::uint64_t magnitude, bool negative, int base, bool upper);
  void formatFloat(double v, char32_t verb);
  bool intFromArg(int& value);

  std::string_view format_;
  std::span<const FormatArg> args_;
  std::size_t argIndex_ = 0;
  std::string out_;
  Spec spec_;
  const Error* wrapped_ = nullptr;
};

void Printer::pad(std::string_view s, bool zeros) {
  if (!spec_.widthPresent || spec_.width <= 0) {
    out_ += s;
    return;
  }
  const std::size_t width = static_cast<std::size_t>(spec_.width);
  const std::size_t length = runeCount(s);
  if (length >= width) {
    out_ += s;
    return;
  }
  const std::size_t fill = width - length;
  if (spec_.minus) {
    out_ += s;
    out_.append(fill, ' ');
  } else {
    out_.append(fill, zeros && spec_.zero ? '0' : ' ');
    out_ += s;
  }
}

// The argument for a '*' width or precision; false (and the argument used up) when it
// is missing or not an integer.
bool Printer::intFromArg(int& value) {
  value = 0;
  if (argIndex_ >= args_.size()) return false;
  const FormatArg& arg = args_[argIndex_++];
  std::uint64_t magnitude = 0;
  bool negative = false;
  if (arg.kind() == FormatArg::Kind::signedInt) {
    negative = arg.signedValue() < 0;
    magnitude = negative ? 0 - static_cast<std::uint64_t>(arg.signedValue())
                         : static_cast<std::uint64_t>(arg.signedValue());
  } else if (arg.kind() == FormatArg::Kind::unsignedInt) {
    magnitude = arg.unsignedValue();
  } else {
    return false;
  }
  const int clamped = magnitude > static_cast<std::uint64_t>(kMaxWidth) ? kMaxWidth : static_cast<int>(magnitude);
  value = negative ? -clamped : clamped;
  return true;
}

std::string Printer::run() {
  const std::size_t end = format_.size();
  std::size_t i = 0;
  while (i < end) {
    const std::size_t percent = format_.find('%', i);
    if (percent == std::string_view::npos) {
      out_ += format_.substr(i);
      break;
    }
    out_ += format_.substr(i, percent - i);
    i = percent + 1;

    spec_ = Spec{};
    for (; i < end; ++i) {
      const char c = format_[i];
      if (c == '#') {
        spec_.sharp = true;
      } else if (c == '0') {
        spec_.zero = !spec_.minus;  // padding with zeros is only ever on the left
      } else if (c == '+') {
        spec_.plus = true;
      } else if (c == '-') {
        spec_.minus = true;
        spec_.zero = false;
      } else if (c == ' ') {
        spec_.space = true;
      } else {
        break;
      }
    }

    if (i < end && format_[i] == '*') {
      ++i;
      spec_.widthPresent = intFromArg(spec_.width);
      if (!spec_.widthPresent) out_ += "%!(BADWIDTH)";
      if (spec_.width < 0) {
        spec_.width = -spec_.width;
        spec_.minus = true;
        spec_.zero = false;
      }
    } else {
      spec_.widthPresent = parseNumber(format_, i, spec_.width);
    }

    if (i < end && format_[i] == '.') {
      ++i;
      if (i < end && format_[i] == '*') {
        ++i;
        spec_.precisionPresent = intFromArg(spec_.precision);
        if (spec_.precision < 0) {
          spec_.precision = 0;
          spec_.precisionPresent = false;
        }
        if (!spec_.precisionPresent) out_ += "%!(BADPREC)";
      } else {
        parseNumber(format_, i, spec_.precision);  // "%.f" means precision 0
        spec_.precisionPresent = true;
      }
    }

    if (i >= end) {
      out_ += "%!(NOVERB)";
      break;
    }
    const Decoded verbRune = decodeRune(format_.substr(i));
    const char32_t verb = verbRune.rune;
    i += verbRune.size;

    if (verb == '%') {  // takes no argument and ignores flags and width
      out_ += '%';
      continue;
    }
    if (argIndex_ >= args_.size()) {
      out_ += "%!";
      appendUtf8(out_, verb);
      out_ += "(MISSING)";
      continue;
    }
    const FormatArg& arg = args_[argIndex_++];
    if (verb == 'w' && arg.kind() == FormatArg::Kind::error && wrapped_ == nullptr) wrapped_ = arg.error();
    printArg(arg, verb);
  }

  if (argIndex_ < args_.size()) {
    spec_ = Spec{};
    out_ += "%!(EXTRA ";
    for (std::size_t k = argIndex_; k < args_.size(); ++k) {
      if (k > argIndex_) out_ += ", ";
      const FormatArg& arg = args_[k];
      if (arg.kind() == FormatArg::Kind::nil) {
        out_ += "<nil>";
      } else {
        out_ += kindName(arg.kind());
        out_ += '=';
        printPlain(arg);
      }
    }
    out_ += ')';
  }
  return std::move(out_);
}

// The value as %v shows it without flags, for the reports of bad verbs and extra
// arguments: what is wrong shows plainly, whatever width the format asked for.
void Printer::printPlain(const FormatArg& arg) {
  const Spec saved = spec_;
  spec_ = Spec{};
  printArg(arg, 'v');
  spec_ = saved;
}

void Printer::badVerb(const FormatArg& arg, char32_t verb) {
  out_ += "%!";
  appendUtf8(out_, verb);
  out_ += '(';
  if (arg.kind() == FormatArg::Kind::nil) {
    out_ += "<nil>";
  } else {
    out_ += kindName(arg.kind());
    out_ += '=';
    printPlain(arg);
  }
  out_ += ')';
}

void Printer::printArg(const FormatArg& arg, char32_t verb) {
  switch (arg.kind()) {
    case FormatArg::Kind::nil:
      if (verb == 'v') return padText("<nil>");
      return badVerb(arg, verb);

    case FormatArg::Kind::boolean:
      if (verb == 'v' || verb == 't') return padText(arg.signedValue() != 0 ? "true" : "false");
      return badVerb(arg, verb);

    case FormatArg::Kind::text:
      if (verb == 'v' || verb == 's' || verb == 'q' || verb == 'x' || verb == 'X') {
        return formatText(arg.text(), verb);
      }
      return badVerb(arg, verb);

    case FormatArg::Kind::error:
      if (verb == 'v' || verb == 's' || verb == 'w' || verb == 'q' || verb == 'x' || verb == 'X') {
        return formatText(arg.error()->message(), verb);
      }
      return badVerb(arg, verb);

    case FormatArg::Kind::signedInt:
    case FormatArg::Kind::unsignedInt: {
      const bool isSigned = arg.kind() == FormatArg::Kind::signedInt;
      const bool negative = isSigned && arg.signedValue() < 0;
      // Two's complement view of the value: the magnitude for the signed verbs, and the
      // raw bits (so negative numbers are no character) for %c and %q.
      const std::uint64_t bits =
          isSigned ? static_cast<std::uint64_t>(arg.signedValue()) : arg.unsignedValue();
      const std::uint64_t magnitude = negative ? 0 - bits : bits;
      switch (verb) {
        case 'v':
        case 'd': return formatInteger(magnitude, negative, 10, false);
        case 'b': return formatInteger(magnitude, negative, 2, false);
        case 'o': return formatInteger(magnitude, negative, 8, false);
        case 'x': return formatInteger(magnitude, negative, 16, false);
        case 'X': return formatInteger(magnitude, negative, 16, true);
        case 'c': {
          std::string s;
          appendUtf8(s, bits > kMaxCodePoint ? kReplacement : static_cast<char32_t>(bits));
          return padText(s);
        }
        case 'q': {
          std::string s;
          appendQuotedRune(s, bits);
          return padText(s);
        }
        default: return badVerb(arg, verb);
      }
    }

    case FormatArg::Kind::floating:
      switch (verb) {
        case 'v':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G': return formatFloat(arg.floatValue(), verb);
        default: return badVerb(arg, verb);
      }
  }
}

void Printer::formatText(std::string_view s, char32_t verb) {
  if (verb == 'x' || verb == 'X') return formatHexBytes(s, verb == 'X');
  // The precision counts characters of the text, before any quoting.
  if (spec_.precisionPresent) s = truncateRunes(s, static_cast<std::size_t>(spec_.precision));
  if (verb == 'q') {
    std::string quoted;
    appendQuoted(quoted, s);
    return padText(quoted);
  }
  padText(s);
}

// Hex of a text's bytes; the precision counts input bytes. "% x" separates the bytes,
// "%#x" puts 0x in front (of each byte, with both flags).
void Printer::formatHexBytes(std::string_view s, bool upper) {
  if (spec_.precisionPresent && static_cast<std::size_t>(spec_.precision) < s.size()) {
    s = s.substr(0, static_cast<std::size_t>(spec_.precision));
  }
  const char* digits = upper ? kUpperHex : kLowerHex;
  std::string hex;
  hex.reserve(s.size() * 5);
  for (std::size_t k = 0; k < s.size(); ++k) {
    if (k == 0 || spec_.space) {
      if (k > 0) hex += ' ';
      if (spec_.sharp) {
        hex += '0';
        hex += upper ? 'X' : 'x';
      }
    }
    const auto b = static_cast<unsigned char>(s[k]);
    hex += digits[b >> 4];
    hex += digits[b & 0xF];
  }
  padText(hex);
}

void Printer::formatInteger(std::uint64_t magnitude, bool negative, int base, bool upper) {
  // Leading zeros come either from a precision ("%.3d") or from the zero flag with a
  // width ("%03d"); with both, the precision wins and the width pads with spaces.
  int minDigits = 0;
  if (spec_.precisionPresent) {
    minDigits = spec_.precision;
    if (minDigits == 0 && magnitude == 0) {  // "%.0d" of 0 prints no digits
      return pad("", false);
    }
  } else if (spec_.zero && spec_.widthPresent) {
    minDigits = spec_.width;
    if (negative || spec_.plus || spec_.space) --minDigits;
  }

  const char* digitChars = upper ? kUpperHex : kLowerHex;
  std::array<char, 64> reversed{};
  std::size_t count = 0;
  const auto ubase = static_cast<std::uint64_t>(base);
  do {
    reversed[count++] = digitChars[magnitude % ubase];
    magnitude /= ubase;
  } while (magnitude != 0);

  std::string s;
  s.reserve(static_cast<std::size_t>(minDigits) + count + 4);
  if (negative) {
    s += '-';
  } else if (spec_.plus) {
    s += '+';
  } else if (spec_.space) {
    s += ' ';
  }
  if (spec_.sharp) {
    if (base == 2) s += "0b";
    if (base == 16) s += upper ? "0X" : "0x";
    if (base == 8 && (reversed[count - 1] != '0' && static_cast<int>(count) >= minDigits)) s += '0';
  }
  if (static_cast<int>(count) < minDigits) s.append(static_cast<std::size_t>(minDigits) - count, '0');
  for (std::size_t k = count; k > 0; --k) s += reversed[k - 1];
  pad(s, false);
}

void Printer::formatFloat(double v, char32_t verb) {
  // The digits are made without a sign, so that zero padding can go between the two.
  char sign = std::signbit(v) ? '-' : '+';
  std::string body;
  if (std::isnan(v)) {
    body = "NaN";
    sign = '+';
  } else if (std::isinf(v)) {
    body = "Inf";
  } else {
    const double magnitude = std::fabs(v);
    // Enough for the longest fixed form: 309 integer digits and kMaxWidth decimals.
    std::array<char, 1400> buf{};
    char* const first = buf.data();
    char* const last = buf.data() + buf.size();
    std::to_chars_result r{first, std::errc{}};
    const bool upper = verb == 'E' || verb == 'G';
    if (verb == 'e' || verb == 'E') {
      r = std::to_chars(first, last, magnitude, std::chars_format::scientific,
                        spec_.precisionPresent ? spec_.precision : 6);
    } else if (verb == 'f' || verb == 'F') {
      r = std::to_chars(first, last, magnitude, std::chars_format::fixed,
                        spec_.precisionPresent ? spec_.precision : 6);
    } else if (spec_.precisionPresent) {  // %g, %G, %v with a precision: significant digits
      r = std::to_chars(first, last, magnitude, std::chars_format::general, spec_.precision);
    } else {
      // The shortest digits that read back as the same value, shown with an exponent
      // only when it is below -4 or at least 6 (1e+06, 1e-05, but 100000 and 0.0001).
      r = std::to_chars(first, last, magnitude, std::chars_format::scientific);
      if (r.ec == std::errc{}) {
        const std::string_view sci(first, static_cast<std::size_t>(r.ptr - first));
        const std::size_t e = sci.find('e');
        int exponent = 0;
        if (e != std::string_view::npos) {
          const char* expFirst = sci.data() + e + 1;
          if (*expFirst == '+') ++expFirst;
          std::from_chars(expFirst, sci.data() + sci.size(), exponent);
        }
        if (exponent >= -4 && exponent < 6) {
          r = std::to_chars(first, last, magnitude, std::chars_format::fixed);
        }
      }
    }
    if (r.ec != std::errc{}) {  // cannot happen with the buffer above; stay safe anyway
      r = std::to_chars(first, last, magnitude);
    }
    body.assign(first, r.ptr);
    if (upper) {
      for (char& c : body) {
        if (c == 'e') c = 'E';
      }
    }
  }

  // As the sign-first form "+3.5" / "-3.5" / " 3.5", then decide what of it to show.
  std::string num(1, sign);
  num += body;
  if (spec_.space && num[0] == '+' && !spec_.plus) num[0] = ' ';
  if (std::isnan(v) || std::isinf(v)) {
    // Infinities always show their sign, NaN only when one was asked for; neither is
    // padded with zeros, since they are not digits.
    if (std::isnan(v) && !spec_.space && !spec_.plus) num.erase(0, 1);
    return pad(num, false);
  }
  if (spec_.plus || num[0] != '+') {
    const auto width = static_cast<std::size_t>(spec_.widthPresent ? spec_.width : 0);
    if (spec_.zero && width > num.size()) {
      // "-003.14": the sign goes before the zeros.
      out_ += num[0];
      out_.append(width - num.size(), '0');
      out_.append(num, 1);
      return;
    }
    return pad(num, true);
  }
  pad(std::string_view(num).substr(1), true);
}

}  // namespace

std::string formatArgs(std::string_view format, std::span<const FormatArg> args) {
  return Printer(format, args).run();
}

Error errorFromArgs(std::string_view format, std::span<const FormatArg> args) {
  Printer printer(format, args);
  std::string message = printer.run();
  if (const Error* cause = printer.wrapped()) return Error(std::move(message), *cause);
  return Error(std::move(message));
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendQuoted(out, text);
  return out;
}

std::string durationText(std::chrono::milliseconds d) {
  std::int64_t ms = d.count();
  if (ms == 0) return "0s";
  std::string out;
  // The magnitude as an unsigned count, so that the most negative value has one too.
  std::uint64_t left = static_cast<std::uint64_t>(ms);
  if (ms < 0) {
    out.push_back('-');
    left = ~left + 1;
  }
  if (left < 1000) return out + std::to_string(left) + "ms";
  const std::uint64_t hours = left / 3'600'000;
  const std::uint64_t minutes = left / 60'000 % 60;
  const std::uint64_t seconds = left / 1000 % 60;
  const std::uint64_t millis = left % 1000;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  out += std::to_string(seconds);
  if (millis > 0) {
    std::string frac = std::to_string(1000 + millis).substr(1);  // three digits, leading zeros kept
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + "s";
}

}  // namespace vimbrel
