/*
 * Turns a built-in PNG into the pixel bytes a desktop panel takes. markPng finds the picture,
 * iconPixels decodes it with libpng and averages it down to a fixed square, and argbBytes lays the
 * pixels out for sending. A missing or undecodable picture travels down this chain as an empty
 * view and then as transparent pixels, so a caller needs no check between the steps.
 */
#include "tray/icon.h"

#include <png.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

namespace vimbrel::embed {
std::span<const std::pair<std::string_view, std::string_view>> tray_files();
}

namespace vimbrel::tray {
namespace {

// Far beyond any mark; keeps a hostile header from asking for gigabytes.
constexpr std::uint64_t kMaxSourcePixels = 4096 * 4096;

// Decodes to 8-bit RGBA; false when the bytes are not a PNG we accept. The simplified
// libpng interface keeps its setjmp/longjmp error handling inside the library, away from
// our frames.
bool decodeRgba(std::string_view png, std::vector<unsigned char>& rgba, std::size_t& width,
                std::size_t& height) {
  if (png.empty()) {
    return false;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    png_image_free(&image);
    return false;
  }
  // Checked before the buffer is sized from these numbers; the product is taken in 64 bits because
  // two 32-bit sides could wrap.
  if (image.width == 0 || image.height == 0 ||
      std::uint64_t{image.width} * image.height > kMaxSourcePixels) {
    png_image_free(&image);
    return false;
  }
  // Must be set before PNG_IMAGE_SIZE, which computes the buffer from it; libpng converts other
  // colour types to these four bytes per pixel.
  image.format = PNG_FORMAT_RGBA;
  rgba.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  width = image.width;
  height = image.height;
  return true;
}

}  // namespace

std::vector<std::uint32_t> iconPixels(std::string_view png) {
  constexpr std::size_t n = kIconSize;
  std::vector<std::uint32_t> out(n * n, 0);
  std::vector<unsigned char> rgba;
  std::size_t w = 0;
  std::size_t h = 0;
  if (!decodeRgba(png, rgba, w, h)) {
    return out;
  }
  for (std::size_t y = 0; y < n; ++y) {
    std::size_t y0 = y * h / n;
    // The inner max keeps a box at least one row high when the source is smaller than the icon:
    // with h = 16, y = 0 and y = 1 both read source row 0.
    std::size_t y1 = std::min(std::max((y + 1) * h / n, y0 + 1), h);
    for (std::size_t x = 0; x < n; ++x) {
      std::size_t x0 = x * w / n;
      std::size_t x1 = std::min(std::max((x + 1) * w / n, x0 + 1), w);
      std::uint64_t sum[4] = {0, 0, 0, 0};
      std::uint64_t count = 0;
      for (std::size_t sy = y0; sy < y1; ++sy) {
        for (std::size_t sx = x0; sx < x1; ++sx) {
          const unsigned char* p = &rgba[(sy * w + sx) * 4];
          std::uint32_t a = p[3];
          // 16-bit channels with the colour premultiplied: c*0x101 * a/0xff.
          for (int c = 0; c < 3; ++c) {
            // Fits 32 bits, the largest product being 255 * 257 * 255 = 16711425. For c = 200 and
            // a = 128 it adds 25800.
            sum[c] += std::uint32_t{p[c]} * 0x101 * a / 0xff;
          }
          sum[3] += a * 0x101;
          ++count;
        }
      }
      if (count == 0 || sum[3] == 0) {
        continue;
      }
      // Transparent pixels count in the divisor, so edges fade: one opaque pixel among four gives
      // alpha 65535 / 4 = 16383, shifted to 63.
      auto channel = [&](int c) { return static_cast<std::uint32_t>((sum[c] / count) >> 8); };
      out[y * n + x] = channel(3) << 24 | channel(0) << 16 | channel(1) << 8 | channel(2);
    }
  }
  return out;
}

std::vector<unsigned char> argbBytes(std::span<const std::uint32_t> pixels) {
  std::vector<unsigned char> bytes;
  bytes.reserve(pixels.size() * 4);
  for (std::uint32_t p : pixels) {
    // Shifting instead of copying memory gives the same order on any host: 0x80112233 becomes 80
    // 11 22 33.
    bytes.push_back(static_cast<unsigned char>(p >> 24));
    bytes.push_back(static_cast<unsigned char>(p >> 16));
    bytes.push_back(static_cast<unsigned char>(p >> 8));
    bytes.push_back(static_cast<unsigned char>(p));
  }
  return bytes;
}

std::string_view markPng() {
  for (const auto& [name, bytes] : embed::tray_files()) {
    if (name == "mark.png") {
      return bytes;
    }
  }
  return {};
}

}  // namespace vimbrel::tray
