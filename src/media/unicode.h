// UTF-8 decoding and the per-code-point Unicode properties the name parser needs. The
// decoder never reads past the end of its text; a byte that does not start a valid UTF-8
// sequence decodes as U+FFFD and consumes exactly that one byte, so every loop advances.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vimbrel::media::uni {

inline constexpr char32_t kReplacement = 0xFFFD;

// The code point at s[i] (i < s.size()); i moves past it.
char32_t decode(std::string_view s, std::size_t& i);
void append(std::string& out, char32_t c);
// s with every invalid byte replaced by U+FFFD.
std::string sanitize(std::string_view s);
bool valid(std::string_view s);

bool isLetter(char32_t c);   // general category L (\p{L})
bool isDigit(char32_t c);    // general category Nd
bool isNumber(char32_t c);   // general category N (\p{N})
bool isSpace(char32_t c);    // white space as a word separator
char32_t toLower(char32_t c);

// Per-code-point Unicode lower case.
std::string lower(std::string_view s);
// Simple Unicode case folding, per code point: the form in which two names that differ
// only in letter case compare equal.
std::string fold(std::string_view s);
std::size_t countCodePoints(std::string_view s);

}  // namespace vimbrel::media::uni
