/*
 * Checks the plain functions behind the pin list, with no widget involved. The first test goes
 * through the statuses with their label and tag, and the second covers the cells, above all where
 * an error is cut and how missing values look.
 */
#include "screens/queue/pin_list.h"

#include <gtest/gtest.h>

namespace vestaloom::screens::queue {
namespace {

TEST(PinListRows, EachStatusHasItsLabelAndTag) {
  struct Case {
    const char* status;
    const char* label;
    const char* tag;
  };
  // The two generating statuses have no label of their own and must show their stored name,
  // without a colour tag.
  const Case cases[] = {
      {"pending", "Pending", ""},
      {"generating_meta", "generating_meta", ""},
      {"generating_image", "generating_image", ""},
      {"ready", "Ready to post", "ready"},
      {"error", "Error", "error"},
      {"quick_post_sent", "Sent (confirm & Mark Posted)", "sent"},
      {"posted", "\u2713 Posted", "posted"},
  };
  for (const auto& c : cases) {
    db::PinRow pin;
    pin.id = 42;
    pin.title = "T";
    pin.status = c.status;
    ListRow row = list_row(pin);
    EXPECT_EQ(row.values.at(2), c.label) << c.status;
    EXPECT_EQ(row.tag, c.tag) << c.status;
  }
}

TEST(PinListRows, CellsCarryIdTitleProviderAndTheCutError) {
  db::PinRow pin;
  pin.id = 7;
  pin.title = std::string(500, 't');
  pin.status = "error";
  ListRow row = list_row(pin);
  EXPECT_EQ(row.item, "7");
  EXPECT_EQ(row.values, (std::vector<std::string>{"7", std::string(500, 't'), "Error", "", ""}))
      << "the title is whole, provider and error empty when missing";
  // Up to here the provider and the error were missing; now they are present but empty, and the
  // cells must look the same.
  pin.provider_used = "";
  pin.error = "";
  EXPECT_EQ(list_row(pin).values[3], "");
  EXPECT_EQ(list_row(pin).values[4], "");
  pin.provider_used = "gemini";
  EXPECT_EQ(list_row(pin).values[3], "gemini");

  // Characters, not bytes: 80 accented letters stay whole, 81 are cut to 80 and an ellipsis.
  std::string e80;
  // Each of these letters takes two bytes in UTF-8, so the text has 160 bytes but only 80
  // characters. A cut by bytes would shorten it.
  for (int i = 0; i < 80; ++i) e80 += "\u00e9";
  EXPECT_EQ(error_cell(e80), e80);
  EXPECT_EQ(error_cell(e80 + "x"), e80 + "\u2026");
  EXPECT_EQ(error_cell(std::string(81, 'x')), std::string(80, 'x') + "\u2026");
  EXPECT_EQ(error_cell(std::nullopt), "");
}

}  // namespace
}  // namespace vestaloom::screens::queue
