/*
 * Starts the program for window tests, scripts its dialogs, and finds, presses and waits for
 * widgets. start builds the app and installs the screens; TearDown destroys it. Dialog calls are
 * recorded first and then answered from queues the test fills. The helpers that change the window
 * call tk::update afterwards, so a test sees the result without running an event loop of its own.
 */
#include "screens/screen_fixture.h"

#include <chrono>
#include <thread>

#include "app/main.h"
#include "screens/screens.h"
#include "tk/interp.h"
#include "tk/message_box.h"
#include "tk/photo.h"
#include "tk/post.h"
#include "tk/tk_dialogs.h"

namespace vestaloom::screens::testing {

std::vector<std::string> ScriptedDialogs::shown() const {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(c.kind + "|" + c.title + "|" + c.message);
  return out;
}

void ScriptedDialogs::record(const std::string& kind, const std::string& t, const std::string& m,
                             const Filters& f) {
  calls.push_back({kind, t, m, f});
  // The call is already recorded here, so the callback can also find it through last().
  if (while_open) while_open(calls.back());
}

bool ScriptedDialogs::answer(const std::string& kind, const std::string& t, const std::string& m) {
  record(kind, t, m);
  if (answers.empty()) return true;
  bool a = answers.front();
  answers.pop_front();
  return a;
}

std::optional<std::string> ScriptedDialogs::file(const std::string& kind, const std::string& t,
                                                 const std::string& m, const Filters& f) {
  record(kind, t, m, f);
  // An empty queue cancels, and so does a queued nullopt, which lets a test cancel one dialog and
  // answer the next.
  if (files.empty()) return std::nullopt;
  auto a = files.front();
  files.pop_front();
  return a;
}

void ScreenTest::start(const std::function<void(const std::filesystem::path&)>& prepare) {
  // A test may call start again: the old app goes first, while `home` stays, so the new app starts
  // with the files already there.
  app.reset();
  if (prepare) {
    std::filesystem::create_directories(home.app_dir());
    prepare(home.app_dir());
  }
  if (real_dialogs) {
    dialogs = nullptr;
    app = main::start_up(std::make_unique<tk::TkDialogs>());
  } else {
    auto d = std::make_unique<ScriptedDialogs>();
    // Taken before the move, after which `d` is null. The app's side owns the object, so this
    // pointer is good only while that app lives.
    dialogs = d.get();
    app = main::start_up(std::move(d));
  }
  install(*app);
  tk::update();
}

void ScreenTest::TearDown() {
  app.reset();
  tk::update();
}

void ScreenTest::open(const std::string& section) {
  app->_show_section(section);
  tk::update();
}

std::vector<std::string> ScreenTest::find_text(const std::string& text, const std::string& root) const {
  std::vector<std::string> out;
  for (const auto& c : tk::children(root.empty() ? app->container : root)) {
    try {
      if (tk::cget(c, "-text") == text) out.push_back(c);
    } catch (const tk::TclError&) {
    }
    auto deeper = find_text(text, c);
    out.insert(out.end(), deeper.begin(), deeper.end());
  }
  return out;
}

std::string ScreenTest::only(const std::string& text, const std::string& root) const {
  auto found = find_text(text, root);
  // This check does not end the test: with several matches the first is returned, and with none an
  // empty path, which invoke stops on.
  EXPECT_EQ(found.size(), 1u) << "widgets with text \"" << text << "\"";
  return found.empty() ? "" : found[0];
}

void ScreenTest::invoke(const std::string& text) {
  std::string w = only(text);
  ASSERT_FALSE(w.empty());
  tk::call({w, "invoke"});
  tk::update();
}

bool ScreenTest::wait_until(const std::function<bool()>& done, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    tk::update();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last round after the deadline, so the condition is tested at least once even with
  // `seconds` at 0, and a change during the final sleep still counts.
  tk::update();
  return done();
}

void ScreenTest::screenshot(const std::string& name, const std::string& path) {
  tk::update();
  tk::save_window_png(path, std::filesystem::path(VESTALOOM_SCREENSHOT_DIR) / (name + ".png"));
}

void ScreenTest::screenshot_with_boxes(const std::string& name) {
  std::vector<std::string> boxes;
  // A box from background work waits unmapped while another program has the keyboard.
  for (const auto& b : tk::open_message_boxes())
    if (tk::call({"winfo", "ismapped", b.path}) == "1") boxes.push_back(b.path);
  tk::save_windows_png(".", boxes, std::filesystem::path(VESTALOOM_SCREENSHOT_DIR) / (name + ".png"));
}

}  // namespace vestaloom::screens::testing
