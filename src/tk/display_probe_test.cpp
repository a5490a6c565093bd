#include "tk/display_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "testing/child_process.h"
#include "testing/silent_display.h"

namespace vestaloom::tk {
namespace {

using namespace std::chrono_literals;

// Each asked in a child that ends with _exit, as the probe's callers end: a silent display keeps
// a thread waiting on it. The test's own display opens and no DISPLAY is a no, both before the
// deadline; a display that never answers is given up at it.
TEST(DisplayProbe, ADisplayOpensWhenItAnswersAndIsGivenUpAtTheDeadlineWhenItNeverDoes) {
  const char* own = std::getenv("DISPLAY");
  ASSERT_NE(own, nullptr) << "the window tests' display";
  const testing::SilentDisplay silent;
  struct Case {
    const char* label;
    std::optional<std::string> display;
    bool opens, waits_out_the_deadline;
  };
  const Case cases[] = {
      {"the test's display", own, true, false},
      {"no DISPLAY", std::nullopt, false, false},
      {"a display that never answers", silent.name(), false, true},
  };
  constexpr auto deadline = 3s;
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const std::optional<std::string> answer = testing::answer_within(20, [&] {
      if (c.display) {
        ::setenv("DISPLAY", c.display->c_str(), 1);
      } else {
        ::unsetenv("DISPLAY");
      }
      return std::string(display_opens_within(deadline) ? "opens" : "does not open");
    });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer, c.opens ? "opens" : "does not open") << c.label;
    EXPECT_EQ(took >= deadline, c.waits_out_the_deadline) << c.label;
  }
}

}  // namespace
}  // namespace vestaloom::tk
