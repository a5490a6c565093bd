/*
 * Presses a real button whose command throws, and checks that the wrapper from reporting() turns
 * the exception into one error box and that the rest of the command is skipped.
 */
#include "screens/report_errors.h"

#include "screens/screen_fixture.h"
#include "support/errors.h"
#include "tk/interp.h"

namespace vestaloom::screens {
namespace {

using testing::ScreenTest;

TEST_F(ScreenTest, AnErrorEscapingACommandIsShownAndStopsTheCommand) {
  bool after_failure = false;
  std::string button = tk::make("button", app->container,
                                {"-command", tk::command(app->container, reporting(*app, [&] {
                                   throw DatabaseError("database is locked");
                                   // Reached only if the throw did not leave the handler, so the
                                   // flag must stay false.
                                   after_failure = true;
                                 }))});
  tk::call({button, "invoke"});
  ASSERT_EQ(dialogs->calls.size(), 1u);
  EXPECT_EQ(dialogs->shown()[0], "error|Vestaloom — Error|DatabaseError: database is locked");
  EXPECT_FALSE(after_failure);
}

}  // namespace
}  // namespace vestaloom::screens
