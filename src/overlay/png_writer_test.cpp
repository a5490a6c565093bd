#include "overlay/png_writer.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "overlay/deflate_join.h"
#include "overlay/image_ops.h"
#include "overlay/overlay.h"
#include "testing/temp_home.h"

namespace vestaloom::overlay {
namespace {

// Smooth shading with grain and a hard-edged block, so every filter and both long and short
// matches occur; noise=true gives incompressible rows (stored blocks).
RgbImage picture(int w, int h, bool noise = false) {
  RgbImage img(w, h);
  std::mt19937 gen(5);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = img.at(x, y);
      if (noise) {
        p[0] = static_cast<std::uint8_t>(gen());
        p[1] = static_cast<std::uint8_t>(gen());
        p[2] = static_cast<std::uint8_t>(gen());
        continue;
      }
      const bool block = x > w / 3 && x < w / 2 && y > h / 4 && y < h / 2;
      p[0] = block ? 250 : static_cast<std::uint8_t>(100 + 80 * std::sin(x * 0.01) + gen() % 7);
      p[1] = block ? 20 : static_cast<std::uint8_t>(y * 200 / h + gen() % 5);
      p[2] = static_cast<std::uint8_t>((x + y) % 256);
    }
  return img;
}

// The IDAT payload inflated: one filter byte and the filtered bytes of each row.
std::vector<std::uint8_t> inflate_idat(const std::string& png, std::size_t expected) {
  std::string z;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t n = (std::size_t{static_cast<unsigned char>(png[at])} << 24) |
                          (std::size_t{static_cast<unsigned char>(png[at + 1])} << 16) |
                          (std::size_t{static_cast<unsigned char>(png[at + 2])} << 8) |
                          static_cast<unsigned char>(png[at + 3]);
    if (png.compare(at + 4, 4, "IDAT") == 0) z += png.substr(at + 8, n);
    at += 12 + n;
  }
  std::vector<std::uint8_t> out(expected);
  std::size_t got = 0;
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  const auto result = libdeflate_zlib_decompress(d, z.data(), z.size(), out.data(), out.size(), &got);
  libdeflate_free_decompressor(d);
  EXPECT_EQ(result, LIBDEFLATE_SUCCESS);
  EXPECT_EQ(got, expected);
  return out;
}

TEST(EncodePng, DecodesToTheSamePixelsAtEverySizeAndLevel) {
  struct Case {
    int w, h;
    bool noise;
    int level, alternate;
  } cases[] = {{1, 1, false, 10, 0},       {37, 23, true, 6, 0},
               {640, 480, false, 1, 0},    {1000, 1500, false, kPinPngLevel, kPinPngAlternateLevel},
               {1000, 1500, true, kPinPngLevel, kPinPngAlternateLevel}, {300, 2000, false, 6, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " level " + std::to_string(c.level));
    const RgbImage img = picture(c.w, c.h, c.noise);
    const std::string png = encode_png(img, c.level, c.alternate);
    // The zlib stream itself, checked by a strict decoder (checksum included) ...
    const std::vector<std::uint8_t> rows =
        inflate_idat(png, static_cast<std::size_t>(c.w * 3 + 1) * c.h);
    for (int y = 0; y < c.h; ++y) ASSERT_LE(rows[static_cast<std::size_t>(y) * (c.w * 3 + 1)], 4);
    // ... and the file as the image library reads it.
    const RgbImage back = decode_image(png);
    ASSERT_EQ(back.width, c.w);
    ASSERT_EQ(back.height, c.h);
    EXPECT_TRUE(back.pixels == img.pixels);
  }
}

TEST(EncodePng, PinLevelsGiveSmallerFilesThanTheLazyLevels) {
  const RgbImage img = picture(1000, 1500);
  const std::size_t pin = encode_png(img, kPinPngLevel, kPinPngAlternateLevel).size();
  EXPECT_LT(pin, encode_png(img, 9).size());
  EXPECT_LE(encode_png(img, kPinPngLevel).size(), pin);
}

TEST(SavePinImage, TheSavedFileHoldsExactlyThePictureThatWasSaved) {
  testing::TempHome home;
  // A composed pin, overlay and watermark included, as the pipeline saves it.
  const std::string photo = encode_png(picture(1024, 1536), 1);
  const RgbImage pin = process_pin_image(photo, {{"headline", "Ten Easy Weeknight Dinners"},
                                                 {"badge", "Quick"}, {"cta", "Get it"}},
                                         "auto", "food", "example.com", true, {1000, 1500});
  const std::string path = save_pin_image(pin, home.path() / "output", "7_Weeknight");
  const RgbImage back = decode_image(testing::read_file(path));
  ASSERT_EQ(back.width, 1000);
  ASSERT_EQ(back.height, 1500);
  EXPECT_TRUE(back.pixels == pin.pixels);
}

TEST(DeflateJoin, StreamsCompressedApartJoinIntoOne) {
  // Text-like data (dynamic blocks), one repeated byte (tiny blocks), noise (stored blocks).
  std::mt19937 gen(9);
  std::string text, noise;
  for (int i = 0; i < 200000; ++i) text += "the quick brown fox "[gen() % 20];
  for (int i = 0; i < 70000; ++i) noise += static_cast<char>(gen());
  const std::string parts[] = {text, std::string(5000, 'a'), noise, "x", text.substr(0, 999)};
  for (int level : {1, 6, 10}) {
    SCOPED_TRACE(level);
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::vector<std::uint8_t> joined;
    std::string expected;
    for (std::size_t i = 0; i < std::size(parts); ++i) {
      std::vector<std::uint8_t> out(libdeflate_deflate_compress_bound(c, parts[i].size()) + 8);
      std::size_t n = libdeflate_deflate_compress(c, parts[i].data(), parts[i].size(), out.data(), out.size() - 8);
      ASSERT_GT(n, 0u);
      if (i + 1 < std::size(parts)) {
        auto joinable = make_joinable(out.data(), n);
        ASSERT_TRUE(joinable);
        n = *joinable;
      }
      joined.insert(joined.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
      expected += parts[i];
    }
    libdeflate_free_compressor(c);
    std::string back(expected.size(), '\0');
    std::size_t got = 0;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    EXPECT_EQ(libdeflate_deflate_decompress(d, joined.data(), joined.size(), back.data(), back.size(), &got),
              LIBDEFLATE_SUCCESS);
    libdeflate_free_decompressor(d);
    EXPECT_EQ(got, expected.size());
    EXPECT_TRUE(back == expected);
  }
  const std::uint8_t garbage[] = {0xFF, 0xFF, 0xFF};
  EXPECT_FALSE(find_deflate_end(garbage, sizeof garbage));
}

}  // namespace
}  // namespace vestaloom::overlay
