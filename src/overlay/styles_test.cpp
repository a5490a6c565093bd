#include "overlay/styles.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "overlay/decorations.h"
#include "overlay/overlay.h"
#include "overlay/recording_canvas.h"
#include "support/errors.h"

namespace vestaloom::overlay {
namespace {

// The recording canvas measures half the font size per character, so "AAAAAAAAAA" is
// 5 * size wide and the two ten-letter words below wrap onto two lines at the first size.
const std::string kTwoLines = "aaaaaaaaaa bbbbbbbbbb";
const Rgb kAccent{36, 140, 79};
const Rgba kInk{36, 140, 79, 255};

struct Recorded {
  RecordingCanvas draw;
  std::vector<DrawOp> texts, lines;
};

Recorded run(StyleFunc style, int w, int h, const OverlayTexts& texts) {
  Recorded r{RecordingCanvas(w, h)};
  style(r.draw, texts, "", kAccent);
  r.texts = r.draw.of_kind("text");
  r.lines = r.draw.of_kind("line");
  return r;
}

double centred_x(int W, const DrawOp& text) {
  return (W - text.font_size * 0.5 * static_cast<double>(text.text.size())) / 2;
}

TEST(DarkMinimal, BoxFrameAndLinesAtBothSizes) {
  struct Case {
    int w, h;
    Box box;
    double radius, frame, outline;
    std::vector<double> tops;
  } cases[] = {
      {1000, 1500, {80, 300, 920, 600}, 20, 5, 4, {330, 450}},
      {500, 750, {40, 150, 460, 300}, 10, 2, 2, {165, 225}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    Recorded r = run(_style_dark_minimal, c.w, c.h, {{"headline", kTwoLines}});
    ASSERT_GE(r.draw.ops.size(), 3u);
    EXPECT_EQ(r.draw.ops[0].kind, "begin_layer");
    EXPECT_EQ(r.draw.ops[1].kind, "rounded");
    EXPECT_EQ(r.draw.ops[1].box, c.box);
    EXPECT_EQ(r.draw.ops[1].radius, c.radius);
    EXPECT_EQ(r.draw.ops[1].color, (Rgba{0, 0, 0, 145}));
    EXPECT_EQ(r.draw.ops[2].kind, "end_layer");
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0].a, (Point{c.box.x0, c.box.y0}));
    for (const DrawOp& l : r.lines) {
      EXPECT_EQ(l.width, c.frame);
      EXPECT_EQ(l.color, kWhite);
    }
    ASSERT_EQ(r.texts.size(), c.tops.size());
    for (std::size_t i = 0; i < r.texts.size(); ++i) {
      EXPECT_EQ(r.texts[i].a, (Point{centred_x(c.w, r.texts[i]), c.tops[i]}));
      EXPECT_EQ(r.texts[i].width, c.outline);
      EXPECT_EQ(r.texts[i].stroke, kBlack);
      EXPECT_EQ(r.texts[i].color, kWhite);
    }
    EXPECT_EQ(r.texts[0].text, "AAAAAAAAAA");
  }
}

TEST(DarkMinimal, EmptyHeadlineLeavesAMarginHighFramedBox) {
  Recorded r = run(_style_dark_minimal, 1000, 1500, {{"headline", "   "}});
  EXPECT_EQ(r.draw.ops[1].box, (Box{80, 420, 920, 480}));
  EXPECT_TRUE(r.texts.empty());
}

TEST(BoldBanner, BandLinesAndBadgePill) {
  Recorded r = run(_style_bold_banner, 1000, 1500,
                   {{"headline", kTwoLines}, {"badge", "  short\n"}, {"cta", "never drawn"}});
  auto rects = r.draw.of_kind("rectangle");
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0].box, (Box{0, 30, 1000, 348}));
  EXPECT_EQ(rects[0].color, kInk);
  ASSERT_EQ(r.texts.size(), 3u);
  EXPECT_EQ(r.texts[0].a.y, 60);
  EXPECT_EQ(r.texts[1].a.y, 189);
  EXPECT_EQ(r.texts[0].color, kWhite);
  EXPECT_EQ(r.texts[0].width, 0);
  // Badge "SHORT" at 44: 110 wide, pads 39 and 22, pill 188 x 88 centred on the band's edge.
  auto pills = r.draw.of_kind("rounded");
  ASSERT_EQ(pills.size(), 1u);
  EXPECT_EQ(pills[0].box, (Box{406, 304, 594, 392}));
  EXPECT_EQ(pills[0].radius, 44);
  EXPECT_EQ(pills[0].color, kWhite);
  EXPECT_EQ(r.texts[2].text, "SHORT");
  EXPECT_EQ(r.texts[2].font_size, 44);
  EXPECT_NEAR(r.texts[2].a.x, 445, 1e-9);
  EXPECT_NEAR(r.texts[2].a.y, 317.2, 1e-9);
  EXPECT_EQ(r.texts[2].color, kInk);
}

TEST(BoldBanner, HeightPlaysNoPartAndBlankBadgeDrawsNoPill) {
  Recorded a = run(_style_bold_banner, 500, 750, {{"headline", kTwoLines}, {"badge", " \t"}});
  Recorded b = run(_style_bold_banner, 500, 3000, {{"headline", kTwoLines}, {"badge", std::nullopt}});
  EXPECT_TRUE(a.draw.of_kind("rounded").empty());
  ASSERT_EQ(a.texts.size(), b.texts.size());
  EXPECT_EQ(a.draw.of_kind("rectangle")[0].box, b.draw.of_kind("rectangle")[0].box);
  EXPECT_EQ(a.draw.of_kind("rectangle")[0].box, (Box{0, 15, 500, 15 + 2 * 64 + 30}));
}

TEST(StickerLifestyle, OutlinedLinesSparklesAndSubtitle) {
  Recorded r = run(_style_sticker_lifestyle, 1000, 1500,
                   {{"headline", kTwoLines}, {"badge", "Cozy Corner"}});
  ASSERT_EQ(r.texts.size(), 3u);
  const DrawOp& first = r.texts[0];
  EXPECT_EQ(first.font_size, 95);
  EXPECT_EQ(first.a.y, 120);
  EXPECT_EQ(r.texts[1].a.y, 229);
  EXPECT_EQ(first.color, kInk);
  EXPECT_EQ(first.width, 7);
  EXPECT_EQ(first.stroke, kWhite);
  const double x = first.a.x, w = 475;
  ASSERT_EQ(r.lines.size(), 8u);  // two sparkles, after the first line only
  EXPECT_NEAR(r.lines[0].a.x, x - 33.25 - 23.75, 1e-9);
  EXPECT_NEAR(r.lines[0].a.y, 120 - 9.5, 1e-9);
  EXPECT_NEAR(r.lines[4].a.x, x + w + 33.25 - 16.625, 1e-9);
  EXPECT_NEAR(r.lines[4].a.y, 177, 1e-9);
  const DrawOp& sub = r.texts[2];
  EXPECT_EQ(sub.text, "COZY CORNER");
  EXPECT_EQ(sub.font_size, 38);
  EXPECT_EQ(sub.a.y, 338);
  EXPECT_EQ(sub.color, kWhite);
  EXPECT_EQ(sub.width, 3);
  EXPECT_EQ(sub.stroke, kInk);
}

TEST(CreamDiner, CardAccentLineUnderlineBadgeCircleAndPill) {
  Recorded r = run(_style_cream_diner, 1000, 1500,
                   {{"headline", kTwoLines}, {"badge", "Easy"}, {"cta", "   "}});
  auto rounded = r.draw.of_kind("rounded");
  ASSERT_EQ(rounded.size(), 2u);
  EXPECT_EQ(rounded[0].box, (Box{40, 75, 960, 431}));
  EXPECT_EQ(rounded[0].radius, 30);
  EXPECT_EQ(rounded[0].color, (Rgba{250, 246, 238, 235}));
  ASSERT_GE(r.texts.size(), 2u);
  EXPECT_EQ(r.texts[0].a.y, 131);
  EXPECT_EQ(r.texts[0].color, (Rgba{30, 30, 35, 255}));
  EXPECT_EQ(r.texts[1].a.y, 253);
  EXPECT_EQ(r.texts[1].color, kInk);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0].a.y, 363);
  EXPECT_EQ(r.lines[0].width, 7);
  EXPECT_NEAR(r.lines[0].a.x, r.texts[1].a.x + 500 * 0.08, 1e-9);
  auto circle = r.draw.of_kind("ellipse");
  ASSERT_EQ(circle.size(), 1u);
  EXPECT_EQ(circle[0].box, (Box{720, 22, 980, 282}));  // centre (850, 152), radius 130
  EXPECT_EQ(circle[0].color, kInk);
  // A blank call to action counts as missing: the default pill text, upper-cased.
  EXPECT_EQ(r.texts.back().text, "GET THE RECIPE \u2192");
  EXPECT_EQ(r.texts.back().color, kWhite);
  EXPECT_EQ(rounded[1].box.y1, 1500 - 37);
  EXPECT_EQ(rounded[1].radius, (rounded[1].box.y1 - rounded[1].box.y0) / 2);
}

TEST(CreamDiner, SingleLineIsTheAccentLineAndTheBadgeIsSizedAsTypedThenWrappedUpperCased) {
  Recorded r = run(_style_cream_diner, 500, 750, {{"headline", "one"}, {"badge", "straße"}});
  EXPECT_EQ(r.texts[0].color, kInk);
  EXPECT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.draw.of_kind("ellipse")[0].box, (Box{425 - 65, 76 - 65, 425 + 65, 76 + 65}));
  EXPECT_EQ(r.texts[1].text, "STRASSE");

  // Headline size 50, so the badge starts at 16 within 97.5: the twelve letters as typed fit
  // there (96), the thirteen upper-cased ones would not (104), and the size stays 16.
  Recorded wide = run(_style_cream_diner, 500, 750, {{"headline", "one"}, {"badge", "Straßenküche"}});
  const std::pair<int, std::string> typed_fit{16, "Straßenküche"};
  EXPECT_NE(std::find(wide.draw.measured.begin(), wide.draw.measured.end(), typed_fit),
            wide.draw.measured.end());
  ASSERT_GE(wide.texts.size(), 2u);
  EXPECT_EQ(wide.texts[1].text, "STRASSENKÜCHE");
  EXPECT_EQ(wide.texts[1].font_size, 16);
}

TEST(BrushTop, TornBandAlternatingLinesSparklesAndStrip) {
  const std::string headline = "aaaaaaaaaa bbbbbbbbbb cccccccccc";
  Recorded r = run(_style_brush_top, 1000, 1500, {{"headline", headline}, {"cta", "See More"}});
  auto poly = r.draw.of_kind("polygon");
  ASSERT_EQ(poly.size(), 1u);
  EXPECT_EQ(poly[0].color, (Rgba{250, 248, 244, 255}));
  EXPECT_EQ(poly[0].points, _jagged_band(1000, 45, 485, 12, 32));
  EXPECT_EQ(poly[0].points[46].x, 1000);
  ASSERT_EQ(r.texts.size(), 4u);
  const Rgba dark{35, 25, 20, 255};
  EXPECT_EQ(r.texts[0].a.y, 94);
  EXPECT_EQ(r.texts[1].a.y, 208);
  EXPECT_EQ(r.texts[2].a.y, 322);
  EXPECT_EQ(r.texts[0].color, dark);
  EXPECT_EQ(r.texts[1].color, kInk);
  EXPECT_EQ(r.texts[2].color, dark);
  ASSERT_EQ(r.lines.size(), 8u);
  EXPECT_NEAR(r.lines[0].a.x, 73.5 - 19, 1e-9);  // centre 73.5, size 38
  EXPECT_NEAR(r.lines[0].a.y, 73.5, 1e-9);
  EXPECT_NEAR(r.lines[4].a.x, 926.5 - 33.25 / 2, 1e-9);
  EXPECT_NEAR(r.lines[4].a.y, 456.5, 1e-9);
  auto strip = r.draw.of_kind("rounded");
  ASSERT_EQ(strip.size(), 1u);
  EXPECT_EQ(strip[0].box.y0, 1381);
  EXPECT_EQ(strip[0].box.y1 - strip[0].box.y0, 89);
  EXPECT_EQ(strip[0].radius, 22.25);
  EXPECT_EQ(strip[0].color, kInk);
  EXPECT_EQ(r.texts[3].text, "See More");
  EXPECT_NEAR(r.texts[3].a.y, 1394.2, 1e-9);
}

TEST(Styles, EveryDrawingStyleNeedsAHeadlineAndSurvivesStrayLineBreaks) {
  for (const auto& [key, style] : STYLE_FUNCS) {
    SCOPED_TRACE(key);
    RecordingCanvas draw(500, 750);
    if (key == "plain") {
      style(draw, {}, "", kAccent);
      EXPECT_TRUE(draw.ops.empty());
      continue;
    }
    EXPECT_THROW(style(draw, {{"badge", "b"}}, "", kAccent), KeyError);
    RecordingCanvas ok(500, 750);
    EXPECT_NO_THROW(style(ok, {{"headline", "two\nlines"}, {"badge", "a\nb"}, {"cta", "c\r\nd"}},
                          "", kAccent));
  }
}

}  // namespace
}  // namespace vestaloom::overlay
