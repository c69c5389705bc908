#include "tray/icon.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tray/status_icon.h"

namespace vimbrel::tray {
namespace {

struct Rgba {
  std::uint8_t r, g, b, a;
};

// A PNG made with libpng's writer from straight RGBA pixels.
std::string makePng(int w, int h, const std::vector<Rgba>& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
  out.resize(size);
  return out;
}

std::vector<Rgba> transparent(int w, int h) { return std::vector<Rgba>(w * h, Rgba{0, 0, 0, 0}); }

std::uint32_t pixelAt(const std::vector<std::uint32_t>& icon, int x, int y) { return icon[y * kIconSize + x]; }

// Each case fills one 2 x 2 block of a 64 x 64 picture (the pixels in reading order) and
// names the one icon pixel it must become.
struct BlockCase {
  const char* what;
  Rgba pixels[4];
  std::uint32_t want;
};

const BlockCase kBlocks[] = {
    {"opaque colour", {{200, 100, 50, 255}, {200, 100, 50, 255}, {200, 100, 50, 255}, {200, 100, 50, 255}}, 0xFFC86432},
    {"two reds and two blues", {{255, 0, 0, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}, {255, 0, 0, 255}}, 0xFF7F007F},
    {"half alpha white", {{255, 255, 255, 128}, {255, 255, 255, 128}, {255, 255, 255, 128}, {255, 255, 255, 128}}, 0x80808080},
    // The colour of transparent pixels does not count: premultiplied, it is zero.
    {"one white among hidden reds", {{255, 255, 255, 255}, {255, 0, 0, 0}, {255, 0, 0, 0}, {255, 0, 0, 0}}, 0x3F3F3F3F},
    {"half alpha red beside transparent", {{255, 0, 0, 128}, {0, 0, 0, 0}, {255, 0, 0, 128}, {0, 0, 0, 0}}, 0x40400000},
    {"fully transparent but coloured", {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {9, 9, 9, 0}}, 0},
};

TEST(IconPixels, AverageEachTwoByTwoBlockOfA64Picture) {
  std::vector<Rgba> pixels = transparent(64, 64);
  // Block i goes to icon pixel (3 + 5i, 2 + 4i): away from the edges and from each other.
  int i = 0;
  for (const BlockCase& c : kBlocks) {
    int ix = 3 + 5 * i;
    int iy = 2 + 4 * i;
    for (int k = 0; k < 4; ++k) {
      pixels[(2 * iy + k / 2) * 64 + 2 * ix + k % 2] = c.pixels[k];
    }
    ++i;
  }
  std::vector<std::uint32_t> icon = iconPixels(makePng(64, 64, pixels));
  ASSERT_EQ(icon.size(), std::size_t{kIconSize * kIconSize});
  int lit = 0;
  i = 0;
  for (const BlockCase& c : kBlocks) {
    EXPECT_EQ(pixelAt(icon, 3 + 5 * i, 2 + 4 * i), c.want) << c.what << std::hex;
    lit += c.want != 0;
    ++i;
  }
  int nonZero = 0;
  for (std::uint32_t p : icon) nonZero += p != 0;
  EXPECT_EQ(nonZero, lit) << "only the filled blocks light a pixel";
}

// One opaque white pixel in an otherwise transparent picture of another size: it lights
// exactly the icon pixel whose box holds it, with alpha 255 / box size (in 16 bits).
struct BoxCase {
  int w, h;      // the picture
  int sx, sy;    // the white pixel
  int ix, iy;    // the icon pixel it must light
  std::uint8_t value;  // every channel of that pixel
};

const BoxCase kBoxes[] = {
    // 100 wide: boxes start at x*100/32, so they are 3 or 4 pixels wide.
    {100, 100, 0, 0, 0, 0, 28},     // 3 x 3 box: 65535/9 >> 8
    {100, 100, 24, 0, 7, 0, 21},    // columns 21..24 (4), rows 0..2 (3): 65535/12 >> 8
    {100, 100, 25, 99, 8, 31, 21},  // columns 25..27, rows 96..99
    {100, 100, 99, 50, 31, 16, 21}, // columns 96..99, rows 50..52
    // 63 wide: the first box is one pixel, the last two.
    {63, 63, 0, 0, 0, 0, 255},
    {63, 63, 62, 62, 31, 31, 63},
    // Smaller than the icon: each source pixel fills two icon pixels each way.
    {16, 16, 5, 0, 10, 0, 255},
    {16, 16, 5, 0, 11, 1, 255},
};

TEST(IconPixels, BoxesFollowIntegerDivisionForOtherSizes) {
  for (const BoxCase& c : kBoxes) {
    std::vector<Rgba> pixels = transparent(c.w, c.h);
    pixels[c.sy * c.w + c.sx] = Rgba{255, 255, 255, 255};
    std::vector<std::uint32_t> icon = iconPixels(makePng(c.w, c.h, pixels));
    std::uint32_t v = c.value;
    EXPECT_EQ(pixelAt(icon, c.ix, c.iy), v << 24 | v << 16 | v << 8 | v)
        << c.w << "x" << c.h << " pixel " << c.sx << "," << c.sy;
    int nonZero = 0;
    for (std::uint32_t p : icon) nonZero += p != 0;
    EXPECT_EQ(nonZero, c.w < kIconSize ? 4 : 1) << c.w << "x" << c.h << " pixel " << c.sx << "," << c.sy;
  }
}

TEST(IconPixels, OtherPngFormatsAreReadAsRgba) {
  // Grey without alpha: opaque, the grey level in every colour channel.
  std::vector<std::uint8_t> grey(64 * 64, 100);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 64;
  image.height = 64;
  image.format = PNG_FORMAT_GRAY;
  png_alloc_size_t size = 0;
  ASSERT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, grey.data(), 0, nullptr));
  std::string png(size, '\0');
  ASSERT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, grey.data(), 0, nullptr));
  png.resize(size);
  for (std::uint32_t p : iconPixels(png)) {
    ASSERT_EQ(p, 0xFF646464u);
  }
}

void setCrc(std::string& png, std::size_t chunkStart, std::size_t dataSize) {
  // The CRC covers the chunk type and data; it follows them.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + chunkStart + 4), static_cast<uInt>(dataSize + 4));
  for (int i = 0; i < 4; ++i) {
    png[chunkStart + 8 + dataSize + i] = static_cast<char>(crc >> (24 - 8 * i));
  }
}

TEST(IconPixels, BrokenOrHostilePngsGiveATransparentIcon) {
  std::string good = makePng(64, 64, std::vector<Rgba>(64 * 64, Rgba{1, 2, 3, 255}));
  // The header claims 100000 x 100000 pixels (a valid chunk, CRC and all).
  std::string huge = good;
  for (std::size_t field : {16u, 20u}) {
    std::uint32_t v = 100000;
    for (int i = 0; i < 4; ++i) huge[field + i] = static_cast<char>(v >> (24 - 8 * i));
  }
  setCrc(huge, 8, 13);
  std::string corrupt = good;
  corrupt[corrupt.size() / 2] ^= 0x55;  // inside the compressed data: its CRC fails
  const std::string cases[] = {
      "",
      "not a picture at all",
      good.substr(0, 8),
      good.substr(0, good.size() / 2),
      corrupt,
      huge,
      std::string(markPng().substr(0, 60)),
  };
  for (const std::string& png : cases) {
    std::vector<std::uint32_t> icon = iconPixels(png);
    ASSERT_EQ(icon.size(), std::size_t{kIconSize * kIconSize});
    for (std::uint32_t p : icon) {
      ASSERT_EQ(p, 0u) << "input of " << png.size() << " bytes";
    }
  }
  EXPECT_EQ(pixelAt(iconPixels(good), 5, 5), 0xFF010203u) << "the unbroken picture does decode";
}

TEST(IconPixels, TheBuiltInMarkMakesAnIcon) {
  std::string_view mark = markPng();
  ASSERT_GT(mark.size(), 8u);
  EXPECT_EQ(mark.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  std::vector<std::uint32_t> icon = iconPixels(mark);
  // A rounded square: transparent corners, an opaque middle, and its white play sign.
  EXPECT_EQ(pixelAt(icon, 0, 0), 0u);
  EXPECT_EQ(pixelAt(icon, 31, 31), 0u);
  EXPECT_EQ(pixelAt(icon, 8, 16) >> 24, 0xFFu);
  EXPECT_EQ(pixelAt(icon, 16, 16), 0xFFFFFFFFu);
}

TEST(ArgbBytes, AreAlphaRedGreenBlueInThatOrder) {
  const std::uint32_t pixels[] = {0x11223344, 0xFF000080};
  std::vector<unsigned char> want = {0x11, 0x22, 0x33, 0x44, 0xFF, 0x00, 0x00, 0x80};
  EXPECT_EQ(argbBytes(pixels), want);
}

struct TextCase {
  std::string in;
  std::size_t max;
  std::string want;
};

TEST(BusText, KeepsWellFormedCodePointsUpToTheLimit) {
  const std::string fffd = "\xEF\xBF\xBD";
  const TextCase cases[] = {
      {"Vimbrel", 127, "Vimbrel"},
      {"", 10, ""},
      {"abcdef", 3, "abc"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x", 3, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // counted in characters
      {"bad \xFF end", 99, "bad " + fffd + " end"},
      {std::string("a\0b", 3), 99, "a" + fffd + "b"},            // NUL cannot travel in a bus text
      {"\xC0\xAF", 99, fffd + fffd},                              // overlong: each byte alone
      {"\xED\xA0\x80", 99, fffd + fffd + fffd},                   // a surrogate
      {"\xF4\x90\x80\x80", 99, fffd + fffd + fffd + fffd},        // past U+10FFFF
      {"ok\xE2\x82", 99, "ok" + fffd + fffd},                     // cut short at the end
      {"\xFF\xFF\xFFzz", 2, fffd + fffd},                         // a replacement counts as one
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(busText(c.in, c.max), c.want) << testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace vimbrel::tray
