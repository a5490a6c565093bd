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
// a thread waiting on it. The test's own display opens, and no DISPLAY or a display number
// nobody serves is refused, each before the deadline; a display that never answers is given up
// at it.
TEST(DisplayProbe, ADisplayOpensWhenItAnswersAndIsGivenUpAtTheDeadlineWhenItNeverDoes) {
  const char* own = std::getenv("DISPLAY");
  ASSERT_NE(own, nullptr) << "the window tests' display";
  const testing::SilentDisplay silent;
  std::string unserved;
  {
    const testing::SilentDisplay gone;  // its number is free again once it closes
    unserved = gone.name();
  }
  struct Case {
    const char* label;
    std::optional<std::string> display;
    const char* answer;
    bool waits_out_the_deadline;
  };
  const Case cases[] = {
      {"the test's display", own, "opens", false},
      {"no DISPLAY", std::nullopt, "refuses", false},
      {"a display number nobody serves", unserved, "refuses", false},
      {"a display that never answers", silent.name(), "silent", true},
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
      switch (display_answer_within(deadline)) {
        case DisplayAnswer::opens:
          return std::string("opens");
        case DisplayAnswer::refuses:
          return std::string("refuses");
        case DisplayAnswer::silent:
          return std::string("silent");
      }
      return std::string("no answer");
    });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer, c.answer) << c.label;
    EXPECT_EQ(took >= deadline, c.waits_out_the_deadline) << c.label;
  }
}

}  // namespace
}  // namespace vestaloom::tk
