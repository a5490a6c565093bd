// The road a new user takes through the three screens: a Worker typed into Settings and saved,
// a title typed on the Generate screen, "Add & Generate All Now", a finished pin on the Queue.
#include <gtest/gtest.h>

#include <filesystem>

#include "overlay/png_writer.h"
#include "overlay/rgb_image.h"
#include "screens/generate/generate_screen.h"
#include "screens/queue/runs.h"
#include "screens/screen_fixture.h"
#include "store/db.h"
#include "support/pyjson.h"
#include "testing/fake_service.h"
#include "tk/interp.h"

namespace vestaloom::screens {
namespace {

using pyjson::Json;
using vestaloom::testing::Answer;
using vestaloom::testing::FakeService;
using vestaloom::testing::RecordedRequest;

// The helpers find a field through the caption a user reads beside it, so the test depends on the
// order of widgets in a row and not on their paths.
class EndToEndTest : public testing::ScreenTest {
 protected:
  // The entry or text box placed right after the widget showing `caption`.
  std::string after(const std::string& caption) const {
    // The search runs over the children of the label's own parent. Writing the bound as i + 1 <
    // size keeps kids[i + 1] in range and also holds for an empty list; a label that is the last
    // child gives an empty string.
    std::string label = only(caption);
    auto kids = tk::children(tk::call({"winfo", "parent", label}));
    for (std::size_t i = 0; i + 1 < kids.size(); ++i) {
      if (kids[i] == label) return kids[i + 1];
    }
    return "";
  }
  void type_into_entry(const std::string& entry, const std::string& text) {
    // The old content goes first, so the typed text replaces whatever the setting put there.
    tk::call({entry, "delete", "0", "end"});
    tk::call({entry, "insert", "0", text});
  }
};

TEST_F(EndToEndTest, AWorkerSavedInSettingsMakesThePinsTypedOnTheGenerateScreen) {
  FakeService worker;
  std::string png = overlay::encode_png(overlay::RgbImage(1024, 1536), 1);
  worker.on("/worker/text", [](const RecordedRequest&) {
    // The answer is JSON inside JSON: content is a string that itself holds the dumped metadata
    // object, hence the two calls of dumps.
    Json meta = {{"image_prompt", "a bright kitchen"}, {"pin_title", "Weeknight Pasta"},
                 {"pin_description", "Dinner in twenty minutes."}, {"alt_text", "A bowl of pasta"},
                 {"overlay_text", "Pasta tonight"}, {"badge_text", "EASY"}, {"cta_text", "Get the recipe"}};
    return Answer::json(200, pyjson::dumps(Json{{"content", pyjson::dumps(meta)}}));
  });
  worker.on("/worker", [&](const RecordedRequest&) { return Answer::bytes(200, "image/png", png); });

  open("settings");
  type_into_entry(after("Worker URL (filled in automatically):"), worker.url() + "/worker");
  type_into_entry(after("Worker shared secret (filled in automatically):"), "typed-worker-secret");
  invoke("Save Settings");
  ASSERT_FALSE(dialogs->calls.empty());
  EXPECT_EQ(dialogs->calls.back().message.rfind("Settings saved.", 0), 0u) << dialogs->calls.back().message;

  open("generate");
  auto* generate = dynamic_cast<generate::GenerateSection*>(app->_active_generate_section);
  ASSERT_NE(generate, nullptr);
  const std::string titles = generate->text;
  tk::call({titles, "insert", "1.0", "Easy weeknight pasta\n"});
  invoke("Add & Generate All Now");

  auto pins = db::get_all_pins();
  // The typed line ends in a newline, and the blank rest after it must not count as a second
  // title.
  ASSERT_EQ(pins.size(), 1u);
  ASSERT_TRUE(wait_until([] { return queue::runs_going() == 0; }, 60));
  // The condition is never true, so this waits out its full time and lets events still queued when
  // the run ended be handled.
  wait_until([] { return false; }, 0.1);
  // The rows read above date from before the run finished; the status and image path need a fresh
  // read.
  auto pin = db::get_pin(pins[0].id);
  ASSERT_EQ(pin->status, "ready") << pin->error.value_or("");
  EXPECT_TRUE(std::filesystem::exists(*pin->image_path));
  // One pin takes at least two calls, one for its texts and one for its picture, and both must
  // carry the typed secret.
  ASSERT_GE(worker.request_count(), 2u);
  for (const auto& r : worker.requests()) EXPECT_EQ(r.header("X-Auth-Token"), "typed-worker-secret") << r.path;
  EXPECT_FALSE(find_text("Queue & Results").empty()) << "the run is shown on the Queue screen";
}

}  // namespace
}  // namespace vestaloom::screens
