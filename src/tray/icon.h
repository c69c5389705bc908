// The tray icon's picture: the program's mark, built in as a 64 x 64 RGBA PNG, reduced to
// the 32 x 32 image that desktop panels are given.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vimbrel::tray {

inline constexpr int kIconSize = 32;

// The icon drawn from a PNG: kIconSize * kIconSize pixels, rows top to bottom, each
// 0xAARRGGBB. Each pixel is the average of a box of source pixels: columns from x*w/32
// up to, not including, max((x+1)*w/32, x*w/32 + 1) (integer division), rows likewise,
// clipped to the picture. Channels are summed as 16-bit values with the colour
// premultiplied by alpha, each sum is divided by the pixel count and shifted down to 8
// bits; the colour stays premultiplied, which only darkens the anti-aliased rim a
// little. A box without pixels, or whose pixels are all transparent, gives 0. A PNG that
// cannot be decoded (or is absurdly large) gives a fully transparent icon.
std::vector<std::uint32_t> iconPixels(std::string_view png);

// The pixels as bytes A, R, G, B each (network byte order), the form of the desktop's
// icon pixmaps.
std::vector<unsigned char> argbBytes(std::span<const std::uint32_t> pixels);

// The program's mark as built into the program (empty when the build left it out).
std::string_view markPng();

}  // namespace vimbrel::tray
