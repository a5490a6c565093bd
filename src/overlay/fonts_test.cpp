#include "overlay/fonts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "overlay/recording_canvas.h"
#include "support/errors.h"
#include "testing/temp_home.h"

namespace vestaloom::overlay {
namespace {

namespace fs = std::filesystem;

TEST(BundledFont, FoundBesideTheExecutable) {
  std::string path = _bundled_font_path();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(fs::path(path).filename(), "DejaVuSans-Bold.ttf");
  EXPECT_TRUE(fs::is_regular_file(path));
}

TEST(LoadFont, EveryUnusableSettingFallsToTheShippedFontAtTheAskedSize) {
  testing::TempHome home;
  testing::write_file(home.path() / "not-a-font.ttf", "plain text, no glyphs here");
  fs::create_directories(home.path() / "a-folder.ttf");
  const std::string shipped = _bundled_font_path();
  for (const std::string& setting :
       {std::string(), (home.path() / "missing.ttf").string(),
        (home.path() / "not-a-font.ttf").string(), (home.path() / "a-folder.ttf").string()}) {
    SCOPED_TRACE(setting);
    FontPtr font = _load_font(setting, 37);
    EXPECT_EQ(font->file(), fs::path(shipped));
    EXPECT_EQ(font->size(), 37);
    EXPECT_NEAR(font->ascender(), 37 * 0.928, 1.0);  // a real face, not a tiny fallback
  }
}

TEST(LoadFont, UsesTheConfiguredFontAndRefusesSizesBelowOne) {
  const std::string other = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (fs::exists(other)) {
    EXPECT_EQ(_load_font(other, 20)->file(), fs::path(other));
  }
  EXPECT_THROW(_load_font("", 0), ValueError);
}

TEST(LoadFont, AFontFileReplacedOnDiskIsReadAfresh) {
  const std::string regular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!fs::exists(regular)) GTEST_SKIP() << "needs " << regular;
  testing::TempHome home;
  const fs::path file = home.path() / "chosen.ttf";
  testing::write_file(file, testing::read_file(_bundled_font_path()));
  const double bold = _load_font(file.string(), 30)->advance("HELLO");
  testing::write_file(file, testing::read_file(regular));
  const double plain = _load_font(file.string(), 30)->advance("HELLO");
  EXPECT_LT(plain, bold);
  EXPECT_NEAR(plain, _load_font(regular, 30)->advance("HELLO"), 1e-9);
  fs::remove(file);
  EXPECT_EQ(_load_font(file.string(), 30)->file(), fs::path(_bundled_font_path()));
}

TEST(FontAdvance, ScalesWithSizeKernsPairsAndRefusesLineFeeds) {
  FontPtr small = _load_font("", 20), big = _load_font("", 40);
  EXPECT_GT(small->advance("HELLO"), 40);
  EXPECT_NEAR(big->advance("HELLO"), 2 * small->advance("HELLO"), 1e-9);
  EXPECT_EQ(small->advance(""), 0);
  EXPECT_LT(small->advance("AV"), small->advance("A") + small->advance("V"));
  EXPECT_THROW(small->advance("two\nlines"), ValueError);
}

class WrapTest : public ::testing::Test {
 protected:
  RecordingCanvas draw{1000, 1000};  // 10 px per character at size 20
  FontPtr font = _load_font("", 20);
  std::vector<std::string> wrap(const std::string& text, double width) {
    return _wrap_text(draw, text, *font, width);
  }
};

TEST_F(WrapTest, SplitsOnAnyWhiteSpaceAndKeepsExactFits) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string text;
    double width;
    Lines lines;
  } cases[] = {
      {"", 100, {}},
      {" \t\n \u2003", 100, {}},
      {"aa  bb\tcc\ndd\u3000ee", 1000, {"aa bb cc dd ee"}},
      {"aaaa bbbbb", 100, {"aaaa bbbbb"}},        // exactly 100 wide fits
      {"aaaa bbbbbb", 100, {"aaaa", "bbbbbb"}},   // 110 does not
      {"ab supercalifragilistic cd ef", 60, {"ab", "supercalifragilistic", "cd ef"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wrap(c.text, c.width), c.lines);
  }
}

std::vector<int> sizes_tried(const RecordingCanvas& draw) {
  std::vector<int> sizes;
  for (const auto& [size, text] : draw.measured)
    if (sizes.empty() || sizes.back() != size) sizes.push_back(size);
  return sizes;
}

TEST(FitFontAndWrap, StepsDownByFourAndSettlesOnTheFloor) {
  RecordingCanvas draw(1000, 1000);
  // The long word is 110 px at 22 and 100 px at 20: it fits nowhere on the sequence 70..22.
  WrappedFit fit = _fit_font_and_wrap(draw, "a bbbbbbbbbb c", "", 99, 70);
  EXPECT_EQ(fit.size, 20);
  EXPECT_EQ(fit.font->size(), 20);
  EXPECT_EQ(fit.lines, (std::vector<std::string>{"a", "bbbbbbbbbb", "c"}));
  std::vector<int> expected;
  for (int s = 70; s >= 22; s -= 4) expected.push_back(s);
  expected.push_back(20);
  EXPECT_EQ(sizes_tried(draw), expected);
}

TEST(FitFontAndWrap, FirstFittingSizeEmptyTextAndStartBelowFloor) {
  RecordingCanvas draw(1000, 1000);
  WrappedFit fit = _fit_font_and_wrap(draw, "abcd efgh", "", 200, 100);
  EXPECT_EQ(fit.size, 100);  // each word is 200 px at 100: fits, one word a line
  EXPECT_EQ(fit.lines.size(), 2u);

  WrappedFit empty = _fit_font_and_wrap(draw, "   ", "", 10, 50);
  EXPECT_EQ(empty.size, 50);
  EXPECT_TRUE(empty.lines.empty());

  WrappedFit low = _fit_font_and_wrap(draw, "x", "", 1000, 10);
  EXPECT_EQ(low.size, 20);
  EXPECT_EQ(low.font->size(), 20);
}

TEST(FitSingleLine, StepsDownByTwoToTheFloorAndRefusesLineFeeds) {
  RecordingCanvas draw(1000, 1000);
  LineFit fit = _fit_single_line(draw, "much too wide for this", "", 10, 30);
  EXPECT_EQ(fit.size, 12);
  EXPECT_EQ(fit.font->size(), 12);
  EXPECT_EQ(sizes_tried(draw), (std::vector<int>{30, 28, 26, 24, 22, 20, 18, 16, 14, 12}));

  RecordingCanvas exact(1000, 1000);
  EXPECT_EQ(_fit_single_line(exact, "abcd", "", 52, 30).size, 26);  // 4 * 13 = 52 fits

  EXPECT_THROW(_fit_single_line(draw, "two\nlines", "", 500, 30), ValueError);
  EXPECT_EQ(single_line("two\nlines\r\nand\rmore"), "two lines and more");
}

}  // namespace
}  // namespace vestaloom::overlay
