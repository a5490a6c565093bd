#include "overlay/image_ops.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <vips/vips8>

#include <cctype>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "overlay/png_writer.h"
#include "support/errors.h"

namespace vestaloom::overlay {
namespace {

RgbImage noise(int w, int h, unsigned seed = 1) {
  RgbImage img(w, h);
  std::mt19937 gen(seed);
  for (auto& b : img.pixels) b = static_cast<std::uint8_t>(gen());
  return img;
}

std::string save_with_vips(const vips::VImage& img, const char* suffix) {
  void* buf = nullptr;
  std::size_t len = 0;
  img.write_to_buffer(suffix, &buf, &len);
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

vips::VImage vips_from(const std::vector<std::uint8_t>& px, int w, int h, int bands) {
  VIPS_INIT("overlay_test");
  return vips::VImage::new_from_memory(const_cast<std::uint8_t*>(px.data()), px.size(), w, h,
                                       bands, VIPS_FORMAT_UCHAR)
      .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

TEST(DecodeImage, PngRoundTripIsExact) {
  RgbImage img = noise(37, 23);
  RgbImage back = decode_image(encode_png(img, 6));
  EXPECT_EQ(back.width, 37);
  EXPECT_EQ(back.height, 23);
  EXPECT_EQ(back.pixels, img.pixels);
}

TEST(DecodeImage, TransparentPixelsKeepTheirHiddenColour) {
  std::vector<std::uint8_t> px;
  for (int i = 0; i < 4 * 4; ++i) px.insert(px.end(), {10, 200, 30, 0});
  RgbImage img = decode_image(save_with_vips(vips_from(px, 4, 4, 4), ".png"));
  ASSERT_EQ(img.pixels.size(), 48u);
  EXPECT_EQ(img.at(2, 2)[0], 10);
  EXPECT_EQ(img.at(2, 2)[1], 200);
  EXPECT_EQ(img.at(2, 2)[2], 30);
}

TEST(DecodeImage, ExifOrientationSixStandsThePictureUpright) {
  // Stored 40 wide, 20 high: left half red, right half blue.
  std::vector<std::uint8_t> px;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) {
      if (x < 20) px.insert(px.end(), {255, 0, 0});
      else px.insert(px.end(), {0, 0, 255});
    }
  vips::VImage stored = vips_from(px, 40, 20, 3).copy();
  stored.set("orientation", 6);
  RgbImage img = decode_image(save_with_vips(stored, ".jpg[Q=95]"));
  ASSERT_EQ(img.width, 20);
  ASSERT_EQ(img.height, 40);
  EXPECT_GT(img.at(10, 5)[0], 200);  // the stored left side now runs along the top
  EXPECT_LT(img.at(10, 5)[2], 60);
  EXPECT_GT(img.at(10, 35)[2], 200);
}

TEST(DecodeImage, GreyIsExpandedAndBadOrHugeInputsAreRefused) {
  std::vector<std::uint8_t> grey(6 * 5, 77);
  VIPS_INIT("overlay_test");
  vips::VImage g = vips::VImage::new_from_memory(grey.data(), grey.size(), 6, 5, 1,
                                                 VIPS_FORMAT_UCHAR);
  RgbImage img = decode_image(save_with_vips(g, ".png"));
  EXPECT_EQ(img.pixels, std::vector<std::uint8_t>(6 * 5 * 3, 77));

  EXPECT_THROW(decode_image("not an image at all"), ValueError);
  // A PNG whose header claims 10000 x 10000 pixels is refused before any pixel is decoded.
  std::string png = encode_png(RgbImage(1, 1), 1);
  const unsigned char huge[8] = {0, 0, 0x27, 0x10, 0, 0, 0x27, 0x10};
  png.replace(16, 8, reinterpret_cast<const char*>(huge), 8);
  const std::uint32_t crc = libdeflate_crc32(0, png.data() + 12, 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  try {
    decode_image(png);
    ADD_FAILURE() << "a 100-megapixel picture was decoded";
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("10000x10000"), std::string::npos) << e.what();
  }
}

struct BadPicture {
  const char* name;
  std::string bytes;
};

// Pictures that fail at different steps: the header, the pixel data, the end of the file.
std::vector<BadPicture> bad_pictures() {
  // A gradient, so the cut-off rows would be visibly missing if they were filled in.
  std::vector<std::uint8_t> px;
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 64; ++x)
      px.insert(px.end(), {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 2), 90});
  const std::string jpeg = save_with_vips(vips_from(px, 64, 96, 3), ".jpg[Q=90]");
  const std::string png = encode_png(noise(64, 96), 6);
  std::string bad_png = png;
  for (std::size_t i = png.size() / 2; i < png.size() / 2 + 64; ++i) bad_png[i] = '\x55';
  EXPECT_NO_THROW(decode_image(jpeg));
  EXPECT_NO_THROW(decode_image(png));
  return {
      {"jpeg cut at 60%", jpeg.substr(0, jpeg.size() * 6 / 10)},
      {"jpeg without its end marker", jpeg.substr(0, jpeg.size() - 2)},
      {"png cut at 60%", png.substr(0, png.size() * 6 / 10)},
      {"png cut inside its pixel data", png.substr(0, png.size() - 40)},
      {"png with damaged pixel data", bad_png},
      {"not an image", "GIF? no, just words"},
  };
}

std::string refusal(const std::string& bytes) {
  try {
    decode_image(bytes);
  } catch (const ValueError& e) {
    return std::string(e.what());
  }
  return std::string("decoded");
}

TEST(DecodeImage, TruncatedOrCorruptPicturesAreRefused) {
  for (const BadPicture& c : bad_pictures()) {
    // The text becomes the pin's error, shown in the details window: it names this picture's
    // fault alone (not those of earlier pictures) and ends without an empty line.
    const std::string message = refusal(c.bytes);
    EXPECT_EQ(message.rfind("cannot identify image file: ", 0), 0u) << c.name << ": " << message;
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(message.back()))) << c.name << ": [" << message << "]";
    EXPECT_EQ(refusal(c.bytes), message) << c.name << ": the same picture again gives the same text";
    if (std::string(c.name).starts_with("png")) {
      EXPECT_EQ(message.find("Jpeg"), std::string::npos) << message;
    }
  }
}

TEST(DecodeImage, PicturesFailingAtOnceEachReportTheirOwnText) {
  // Two queue runs decode at the same time; the image library keeps one error text for the
  // whole process, so a failure could take another's text or lose its own.
  const std::vector<BadPicture> pictures = bad_pictures();
  std::vector<std::string> alone;
  for (const BadPicture& c : pictures) alone.push_back(refusal(c.bytes));
  constexpr int kRounds = 300;
  std::vector<int> wrong(pictures.size(), 0);
  std::vector<std::string> example(pictures.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < pictures.size(); ++i)
    threads.emplace_back([&, i] {
      for (int r = 0; r < kRounds; ++r) {
        std::string got = refusal(pictures[i].bytes);
        if (got != alone[i] && wrong[i]++ == 0) example[i] = got;
      }
    });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < pictures.size(); ++i)
    EXPECT_EQ(wrong[i], 0) << pictures[i].name << ": alone [" << alone[i] << "], once [" << example[i] << "]";
}

TEST(FitToSize, CropsCentredAndResamplesToTheExactSize) {
  struct Case {
    int w, h;
  } cases[] = {{1000, 1504}, {1024, 1536}, {1024, 1024}, {700, 1500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w * 10000 + c.h);
    RgbImage out = fit_to_size(noise(c.w, c.h), 1000, 1500);
    EXPECT_EQ(out.width, 1000);
    EXPECT_EQ(out.height, 1500);
    EXPECT_EQ(out.pixels.size(), 1000u * 1500 * 3);
  }
}

TEST(FitToSize, TwoRowsOffEachEndOfA1504HighPictureAndEqualSizePassesThrough) {
  RgbImage tall = noise(1000, 1504, 3);
  RgbImage fitted = fit_to_size(tall, 1000, 1500);
  // No scaling is needed after the crop, so the rows come through unchanged.
  EXPECT_TRUE(std::equal(fitted.pixels.begin(), fitted.pixels.end(),
                         tall.pixels.begin() + tall.offset(0, 2)));
  RgbImage same = noise(1000, 1500, 4);
  EXPECT_EQ(fit_to_size(same, 1000, 1500).pixels, same.pixels);
  EXPECT_THROW(fit_to_size(same, 0, 1500), ValueError);
  EXPECT_THROW(fit_to_size(same, 1000, -1), ValueError);
}

TEST(ResampleLanczos, FlatStaysFlatAndAverageIsKept) {
  RgbImage flat(300, 450);
  for (std::size_t i = 0; i < flat.pixels.size(); i += 3) {
    flat.pixels[i] = 120;
    flat.pixels[i + 1] = 30;
    flat.pixels[i + 2] = 250;
  }
  RgbImage small = resample_lanczos(flat, 0, 0, 300, 450, 110, 165);
  for (std::size_t i = 0; i < small.pixels.size(); i += 3) {
    ASSERT_EQ(small.pixels[i], 120);
    ASSERT_EQ(small.pixels[i + 1], 30);
    ASSERT_EQ(small.pixels[i + 2], 250);
  }
}

}  // namespace
}  // namespace vestaloom::overlay
