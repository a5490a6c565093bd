/*
 * Checks the panel's plain functions with literal values, so no window or Gemini call takes part.
 * The tests cover the preview text and colour, the pair stored with a batch, the style used, the
 * starting toggles, and how titles and the key are read.
 */
#include "screens/generate/prompt_panel.h"

#include <gtest/gtest.h>

namespace vestaloom::screens::generate {
namespace {

using Json = nlohmann::ordered_json;
using Strings = std::vector<std::string>;
// The ending of the template prompt. With no description, no ticked toggle and the "general" niche
// it is the whole prompt.
const std::string kSuffix = "vertical Pinterest pin composition, mobile-thumbnail-legible, high contrast";

TEST(PromptPanel, ThePreviewIsTheOffTextOrTheMarkedTemplate) {
  EXPECT_EQ(prompt_preview(false, "mug", "food", {"close_up"}).text, OFF_TEXT);
  EXPECT_EQ(prompt_preview(false, "mug", "food", {"close_up"}).fg, "#333333");

  // A description of nothing but white space counts as empty once trimmed, so no stray comma comes
  // before the suffix.
  PromptPreview empty = prompt_preview(true, " \n ", "general", {});
  EXPECT_EQ(empty.text, TEMPLATE_MARKER + "\n" + kSuffix);
  EXPECT_EQ(empty.fg, "#888888");

  // The toggles arrive in table order, whatever the order of the clicks.
  EXPECT_EQ(prompt_preview(true, "  red mug,  ", "food", {"bright_lighting", "space_for_text"}).text,
            TEMPLATE_MARKER + "\nred mug, appetizing food photography style, bright, natural lighting, plenty of "
                              "open, uncluttered space in the upper third of the frame reserved for a text "
                              "overlay, " + kSuffix);
}

TEST(PromptPanel, WhatABatchStoresAndWhichStyleItGets) {
  EXPECT_EQ(current_custom_prompt(false, "mug", {"close_up"}), (std::pair<std::string, std::string>{"", ""}));
  // Storing trims the ends alone: the inner comma and line break stay. The template preview above
  // also drops a trailing comma.
  EXPECT_EQ(current_custom_prompt(true, "  red mug,\nsteam  ", {"bright_lighting", "space_for_text"}),
            (std::pair<std::string, std::string>{"red mug,\nsteam", "bright_lighting,space_for_text"}));
  EXPECT_EQ(current_custom_prompt(true, " \n ", {}), (std::pair<std::string, std::string>{"", ""}));

  EXPECT_EQ(effective_style(true, true, "cream_diner"), "plain");
  EXPECT_EQ(effective_style(true, false, "cream_diner"), "cream_diner");
  EXPECT_EQ(effective_style(false, true, "cream_diner"), "cream_diner");
}

TEST(PromptPanel, TogglesStartFromTheDraftWhenItHasThem) {
  auto on = [](const Json& draft) {
    Strings out;
    for (const auto& [key, ticked] : initial_toggles(draft))
      if (ticked) out.push_back(key);
    return out;
  };
  EXPECT_EQ(initial_toggles(Json::object()).size(), 8u);
  EXPECT_EQ(on(Json::object()), Strings{"space_for_text"});
  // An empty list in the draft means the user unticked everything, so the default toggle must not
  // return.
  EXPECT_EQ(on(Json::parse(R"({"custom_prompt_toggles": []})")), Strings{});
  // The result follows the table's order, not the draft's, and the unknown key is dropped.
  EXPECT_EQ(on(Json::parse(R"({"custom_prompt_toggles": ["professional_photo", "close_up", "nope"]})")),
            (Strings{"close_up", "professional_photo"}));
}

TEST(PromptPanel, TheSampleTitleAndTheKeyTest) {
  // The blank line and the line with an empty title part are passed over; the third line gives its
  // trimmed first part.
  EXPECT_EQ(sample_title("\n  | a link\n  Tomato Soup  | https://a | Soups\nNext"), "Tomato Soup");
  EXPECT_EQ(sample_title("\r\n| x\n   \n"), SAMPLE_PLACEHOLDER);
  EXPECT_EQ(sample_title(""), SAMPLE_PLACEHOLDER);

  EXPECT_EQ(gemini_key(Json::object()), "");
  EXPECT_EQ(gemini_key(Json::parse(R"({"gemini_api_key": "  "})")), "");
  EXPECT_EQ(gemini_key(Json::parse(R"({"gemini_api_key": null})")), "");
  EXPECT_EQ(gemini_key(Json::parse(R"({"gemini_api_key": " k1 "})")), "k1");
}

}  // namespace
}  // namespace vestaloom::screens::generate
