// The small text helpers every component needs, written once: ASCII letter case, blanks,
// UTF-8 sequences, percent-encoding and hexadecimal. They work on bytes and never ask the
// C library's locale, so the same input gives the same bytes on every machine.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vimbrel::text {

// ---- ASCII letter case ----
// Only A to Z and a to z change; every other byte, UTF-8 included, stays as it is.

char asciiLower(char c);
std::string asciiLower(std::string_view s);
std::string asciiUpper(std::string_view s);
// Equal when only the letter case of A to Z tells the two apart.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// ---- blanks ----

// Spaces and tabs: the blanks inside a header value or between the words of a line.
inline constexpr std::string_view kBlanks = " \t";
// The C library's white space: blanks, line ends, vertical tab and form feed.
inline constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";

// The text without the characters of `chars` at either end.
std::string_view trim(std::string_view s, std::string_view chars);
// The fields between runs of spaces and tabs; none for a text of blanks only.
std::vector<std::string_view> splitBlanks(std::string_view s);
// The parts with `between` between each two of them ("" for none).
std::string join(const std::vector<std::string>& parts, std::string_view between);

// ---- UTF-8 ----
// A byte sequence is taken apart the way Go's utf8.DecodeRune does, so that every bad
// byte stands for one U+FFFD of its own where a caller replaces them.

// The length of the well-formed UTF-8 sequence that starts `s` (non-empty), or 0 when
// its first byte does not start one: a stray continuation byte, a sequence cut short, an
// overlong form, a surrogate or a code point past U+10FFFF.
std::size_t utf8Length(std::string_view s);
// The code point of the well-formed sequence of `len` bytes at the start of `s`.
char32_t utf8Value(std::string_view s, std::size_t len);
// Well-formed UTF-8 from end to end (the empty text is).
bool validUtf8(std::string_view s);
// At most `maxBytes` of the text's first bytes, cut before a sequence that would be split.
std::string_view cutUtf8(std::string_view s, std::size_t maxBytes);
// Appends the UTF-8 form of `c`; a surrogate or a value past U+10FFFF, which have none,
// is written as U+FFFD.
void appendUtf8(std::string& out, char32_t c);

// ---- percent-encoding ----

// The forms of percent-encoding the program writes and reads. Letters, digits and
// "-._~" are never escaped; escapes are written in upper case.
enum class PercentForm {
  component,  // one part of an address: everything else escaped
  path,       // a path: "/" kept too
  form,       // a form or query value: a blank is "+" (and "+" is a blank when read)
};

std::string percentEncode(std::string_view s, PercentForm form);
// The bytes the escapes stand for, "%2F" and "%00" included; nothing when a "%" is not
// followed by two hexadecimal digits.
std::optional<std::string> percentDecode(std::string_view s, PercentForm form);

// ---- hexadecimal ----

// Two lower-case hexadecimal digits for each byte.
std::string hexLower(std::string_view bytes);
std::string hexLower(std::span<const unsigned char> bytes);
// The bytes of a text of hexadecimal digit pairs, either letter case; nothing for an odd
// length or a character that is not a digit.
std::optional<std::string> fromHex(std::string_view digits);
// A hexadecimal digit of either letter case; a text of nothing else (the empty one too).
bool hexDigit(char c);
bool hexDigits(std::string_view s);

}  // namespace vimbrel::text
