// Code pages of subtitle files. Subtitles made on Windows are often in a legacy code
// page (Hebrew 1255, Cyrillic 1251, Western 1252, ...); players want UTF-8. The guess
// uses the track's language tag first, then byte statistics, and falls back to the
// server's default subtitle code page (the -subcp option, "CP1255" unless given).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vimbrel::media {

// "" when `content` is Unicode (a UTF-16 byte-order mark, or valid UTF-8 as a whole);
// else the code page to read it in: the one of the first known language in `tag`
// ("CP1255" giving `fallback`), else one chosen from the bytes. Never fails.
std::string SubtitleCharset(std::string_view tag, std::string_view content, std::string_view fallback);

// The first part of the tag (split at "-", ".", "_" and " ", lower-cased) that is a known
// language of the code-page table, or "".
std::string langInName(std::string_view tag);

// True for a UTF-16 byte-order mark (FF FE or FE FF) at the start, or valid UTF-8.
bool isUnicode(std::string_view bytes);

// "ascii", "hebrew", "cyrillic" or "other", from the first 64 KiB.
std::string_view scoreBytes(std::string_view bytes);

// The content as UTF-8: read in `codepage` ("CP1255", "CP1251", ...; "" for content that
// is already Unicode, whose byte-order mark is dropped and UTF-16 turned into UTF-8).
// An error naming the code page when it is unknown; bytes the code page does not define
// become U+FFFD rather than failing the whole file.
Result<std::string> toUTF8(std::string_view content, std::string_view codepage);

}  // namespace vimbrel::media
