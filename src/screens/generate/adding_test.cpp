/*
 * Checks the plain functions behind the add buttons without a window: the stored draft, the
 * message text and what stays in the titles box.
 */
#include "screens/generate/adding.h"

#include <gtest/gtest.h>

namespace vestaloom::screens::generate {
namespace {

TEST(Adding, TheDraftHoldsTrimmedTextsAndTheTickedSet) {
  // Only the outer whitespace goes; the blank line between the titles stays. The toggles are
  // passed out of order and come out sorted.
  main::GenerateDraft d = make_draft("\n  One\n\nTwo  \n\n", true, false, " mug  \n", {"space_for_text", "bright_lighting"});
  EXPECT_EQ(d.dump(), R"({"titles_text":"One\n\nTwo","use_custom_prompt":true,"skip_style_overlay":false,)"
                      R"("custom_prompt_text":"mug","custom_prompt_toggles":["bright_lighting","space_for_text"]})");
  EXPECT_EQ(make_draft(" \n ", false, true, "", {})["titles_text"], "");
  EXPECT_TRUE(make_draft("", false, false, "", {})["custom_prompt_toggles"].empty());
}

TEST(Adding, TheMessageAndWhatTheBoxKeeps) {
  EXPECT_EQ(added_message(1), "Added 1 title(s) to the queue.");
  EXPECT_EQ(added_message(0), "Added 0 title(s) to the queue.");

  struct Case {
    const char* parsed;
    const char* now;
    const char* kept;
  };
  // The third case has a parsed text that already ends in a newline, so nothing is left to strip
  // before "Late"; in the fourth the parsed text is no prefix and the box keeps all of it.
  const Case cases[] = {
      {"Soup\nStew", "Soup\nStew", ""},
      {"Soup\nStew", "Soup\nStew\nLate | https://a\n", "Late | https://a\n"},
      {"Soup\n", "Soup\nLate\n", "Late\n"},
      {"Soup", "Changed", "Changed"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_after_add(c.parsed, c.now), c.kept) << c.now;
}

}  // namespace
}  // namespace vestaloom::screens::generate
