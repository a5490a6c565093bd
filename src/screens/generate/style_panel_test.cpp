/*
 * Checks the panel's text and lookup functions without opening a window. One test runs a table of
 * style and niche pairs through both the preview line and the highlight, so the two can't drift
 * apart; the other fixes the gallery's order and the labels shown for known and unknown keys.
 */
#include "screens/generate/style_panel.h"

#include <gtest/gtest.h>

namespace vestaloom::screens::generate {
namespace {

TEST(StylePanel, ThePreviewLineAndTheHighlightForEachStyleAndNiche) {
  struct Case {
    const char* style;
    const char* niche;
    const char* line;
    const char* highlight;
  };
  // Under "auto" an unknown niche such as "pets" gives the same result as "general". Any other
  // style ignores the niche, and a key without a label ("neon" or the empty string) comes back
  // unchanged in both results.
  const Case cases[] = {
      {"auto", "general", "Auto will use: Dark Minimal Box (classic)", "dark_minimal"},
      {"auto", "food", "Auto will use: Cream Diner Badge", "cream_diner"},
      {"auto", "home_lifestyle", "Auto will use: Sticker Lifestyle", "sticker_lifestyle"},
      {"auto", "beauty", "Auto will use: Bold Color Banner", "bold_banner"},
      {"auto", "diy_crafts", "Auto will use: Torn-Paper Brush Banner", "brush_top"},
      {"auto", "fashion", "Auto will use: No Overlay (Plain Image)", "plain"},
      {"auto", "pets", "Auto will use: Dark Minimal Box (classic)", "dark_minimal"},
      {"sticker_lifestyle", "food", "Using: Sticker Lifestyle", "sticker_lifestyle"},
      {"neon", "food", "Using: neon", "neon"},
      {"", "food", "Using: ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(style_preview_text(c.style, c.niche), c.line) << c.style << "/" << c.niche;
    EXPECT_EQ(style_in_effect(c.style, c.niche), c.highlight) << c.style << "/" << c.niche;
  }
}

TEST(StylePanel, TheGalleryAndWhatTheListsShow) {
  EXPECT_EQ(thumbnail_styles(), (std::vector<std::string>{"bold_banner", "cream_diner", "dark_minimal",
                                                          "sticker_lifestyle", "brush_top", "plain"}));
  EXPECT_EQ(shown_label(overlay::NICHE_LABELS, "food"), "Food & Recipes");
  EXPECT_EQ(shown_label(overlay::NICHE_LABELS, "pets"), "General / Any niche");
  // The empty key falls back to the first label here, although style_preview_text leaves it blank
  // after "Using: ".
  EXPECT_EQ(shown_label(overlay::STYLE_LABELS, ""), "Auto (match niche)");
}

}  // namespace
}  // namespace vestaloom::screens::generate
