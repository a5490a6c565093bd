/*
 * Checks the field list of the details window without opening a window. One pin is read twice,
 * first without and then with an error, to show that the error adds a field in fourth place and
 * moves the later ones down.
 */
#include "screens/queue/pin_details.h"

#include <gtest/gtest.h>

namespace vestaloom::screens::queue {
namespace {

std::vector<std::string> labels(const std::vector<DetailField>& fields) {
  std::vector<std::string> out;
  for (const auto& f : fields) out.push_back(f.label);
  return out;
}

TEST(PinDetails, FieldsInOrderWithTheErrorOnlyWhenThereIsOne) {
  db::PinRow pin;
  pin.id = 3;
  pin.title = "A title";
  pin.status = "posted";
  // Empty here, while the pin title below is never set. Both have to read "(none)".
  pin.provider_used = "";
  pin.image_path = "/out/3.png";
  auto fields = detail_fields(pin);
  EXPECT_EQ(labels(fields), (std::vector<std::string>{"Title", "Status", "Provider used", "Pin title",
                                                      "Pin description", "Alt text", "Overlay text",
                                                      "Image prompt", "Image file"}));
  EXPECT_EQ(fields[1].value, "posted") << "the stored status, not its label";
  EXPECT_EQ(fields[2].value, "(none)");
  EXPECT_EQ(fields[3].value, "(none)");
  EXPECT_EQ(fields[8].value, "/out/3.png");

  // Well over the 80 characters at which the list cuts an error, so a cut in the details would be
  // noticed.
  pin.error = "ImageGenError: " + std::string(400, 'x');
  fields = detail_fields(pin);
  ASSERT_EQ(fields.size(), 10u);
  EXPECT_EQ(fields[3].label, "ERROR (what went wrong)");
  EXPECT_EQ(fields[3].value, *pin.error) << "shown whole";
  EXPECT_EQ(details_title(3), "Pin #3 details");
}

}  // namespace
}  // namespace vestaloom::screens::queue
