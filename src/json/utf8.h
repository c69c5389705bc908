// UTF-8 as the writer and the reader both see it: a byte sequence is taken apart the way
// Go's utf8.DecodeRune does, so that every bad byte stands for one U+FFFD of its own.
#pragma once

#include <cstddef>
#include <string_view>

#include "json/json.h"  // toValidUtf8

namespace vimbrel::json::detail {

// The length of the well-formed UTF-8 sequence that starts `s` (non-empty), or 0 when
// its first byte does not start one: a stray continuation byte, a sequence cut short, an
// overlong form, a surrogate or a code point past U+10FFFF.
std::size_t runeLength(std::string_view s);

// The code point of the well-formed sequence of `len` bytes at the start of `s`.
char32_t runeValue(std::string_view s, std::size_t len);

}  // namespace vimbrel::json::detail
