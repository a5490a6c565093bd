// What every screen's window tests share: a fresh home folder, the real main window with the
// screens installed, dialogs answered by the test, and ways to find and press widgets.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/vestaloom_app.h"
#include "testing/temp_home.h"
#include "tk/dialogs.h"

namespace vestaloom::screens::testing {

// Answers every dialog from scripted answers and records what it was asked.
class ScriptedDialogs : public tk::Dialogs {
 public:
  struct Call {
    std::string kind;  // info, warning, error, ok_cancel, ok_cancel_costly, yes_no, open, save
    std::string title;
    std::string message;  // for file dialogs: the default extension and initial file, "|"-joined
    Filters filters;
  };
  std::vector<Call> calls;
  // Answers for the questions and the file dialogs, taken in order; when empty, questions
  // answer true and file dialogs cancel.
  std::deque<bool> answers;
  std::deque<std::optional<std::string>> files;
  // Runs inside each modal box or question before it is answered (e.g. to change the window
  // while the box is open).
  std::function<void(const Call&)> while_open;

  void show_info(const std::string& t, const std::string& m) override { record("info", t, m); }
  void show_warning(const std::string& t, const std::string& m) override { record("warning", t, m); }
  void show_error(const std::string& t, const std::string& m) override { record("error", t, m); }
  bool ask_ok_cancel(const std::string& t, const std::string& m) override { return answer("ok_cancel", t, m); }
  bool ask_ok_cancel_costly(const std::string& t, const std::string& m) override {
    return answer("ok_cancel_costly", t, m);
  }
  bool ask_yes_no(const std::string& t, const std::string& m) override { return answer("yes_no", t, m); }
  std::optional<std::string> ask_open_filename(const std::string& t, const Filters& f) override {
    return file("open", t, "", f);
  }
  std::optional<std::string> ask_save_filename(const std::string& t, const Filters& f, const std::string& ext,
                                               const std::string& initial) override {
    return file("save", t, ext + "|" + initial, f);
  }

  // The boxes shown so far as "kind|title|message".
  std::vector<std::string> shown() const;
  const Call* last() const { return calls.empty() ? nullptr : &calls.back(); }

 private:
  void record(const std::string& kind, const std::string& t, const std::string& m, const Filters& f = {});
  bool answer(const std::string& kind, const std::string& t, const std::string& m);
  std::optional<std::string> file(const std::string& kind, const std::string& t, const std::string& m,
                                  const Filters& f);
};

class ScreenTest : public ::testing::Test {
 protected:
  // Starts the program in the fresh home; `prepare` may write files there first.
  void SetUp() override { start(); }
  void TearDown() override;
  void start(const std::function<void(const std::filesystem::path& app_dir)>& prepare = {});

  // Opens a section ("generate", "queue", "settings") as its card would.
  void open(const std::string& section);
  // Widgets below `root` (default: the page container) whose -text is `text`, depth first.
  std::vector<std::string> find_text(const std::string& text, const std::string& root = "") const;
  // The one widget with that text; a test failure when there is not exactly one.
  std::string only(const std::string& text, const std::string& root = "") const;
  // Invokes a button (or check box) by its text and lets the window catch up.
  void invoke(const std::string& text);
  // Processes pending events until `done` holds or `seconds` pass; false on time-out.
  bool wait_until(const std::function<bool()>& done, double seconds = 10);
  // Saves the window as build/screenshots/<name>.png.
  void screenshot(const std::string& name, const std::string& path = ".");
  // The same, with whatever covers the window (message boxes over it).
  void screenshot_with_boxes(const std::string& name);

  vestaloom::testing::TempHome home;
  // Real message boxes and file dialogs instead of scripted ones, when set before SetUp (in the
  // fixture's constructor); `dialogs` is null then.
  bool real_dialogs = false;
  ScriptedDialogs* dialogs = nullptr;
  std::unique_ptr<main::VestaloomApp> app;
};

}  // namespace vestaloom::screens::testing
