/*
 * Opens real message boxes through TkDialogs and has a script answer them, then checks the texts
 * shown and the values returned. The script is started before the dialog call, because it must act
 * while that call is still waiting for its answer.
 */
#include "tk/tk_dialogs.h"

#include <gtest/gtest.h>

#include "tk/event_script.h"
#include "tk/interp.h"

namespace vestaloom::tk {
namespace {

class TkDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override { init(); }
  // Runs `ask` while a script presses `button` on the box it opens, recording the box's texts.
  template <typename Ask>
  auto answered_with(const std::string& button, Ask ask) {
    testing::EventScript script;
    // Waits for exactly one open box, then reads its texts before the press, while its widgets
    // still exist.
    script.when("box open", [] { return testing::open_boxes() == 1; }, [this, button] {
      auto box = *testing::top_box();
      shown_title = call({"wm", "title", box.path});
      shown_text = cget(box.path + ".msg", "-text");
      testing::press(box, button);
    });
    script.start();
    auto result = ask();
    EXPECT_EQ(script.failure(), "");
    return result;
  }
  std::string shown_title, shown_text;
  TkDialogs d;
};

TEST_F(TkDialogsTest, MessageTextShownAsTypedAndAnswersMapped) {
  // Brackets, dollar, braces and backslash are special to Tcl, so they show whether the text is
  // substituted on the way.
  const std::string msg = "Couldn't add [exit] $HOME {x} \\ 😀";
  answered_with("ok", [&] {
    d.show_error("Vestaloom — [problem]", msg);
    // show_error returns void, and answered_with needs a value to store in `result`.
    return 0;
  });
  EXPECT_EQ(shown_text, msg);
  EXPECT_EQ(shown_title, "Vestaloom — [problem]");
  EXPECT_EQ(call({"info", "exists", "::ran"}), "0");

  EXPECT_FALSE(answered_with("cancel", [&] { return d.ask_ok_cancel("Clear", "Sure?"); }));
  EXPECT_TRUE(answered_with("ok", [&] { return d.ask_ok_cancel("Clear", "Sure?"); }));
  EXPECT_TRUE(answered_with("yes", [&] { return d.ask_yes_no("Q", "Really?"); }));
  EXPECT_FALSE(answered_with("no", [&] { return d.ask_yes_no("Q", "Really?"); }));
}

}  // namespace
}  // namespace vestaloom::tk
