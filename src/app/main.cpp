#include "app/main.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "app/vestaloom_app.h"
#include "publish/quick_post.h"
#include "store/config.h"
#include "support/errors.h"
#include "tk/interp.h"
#include "tk/message_box.h"
#include "tk/post.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "tk/display_probe.h"
#endif

namespace vestaloom::main {
namespace {

// Groups the taskbar entry under the program's own id; a Windows without the call is fine.
void set_app_user_model_id() {
#ifdef _WIN32
  using SetIdFn = HRESULT(WINAPI*)(PCWSTR);
  if (HMODULE shell = GetModuleHandleA("Shell32.dll")) {
    auto fn = reinterpret_cast<SetIdFn>(GetProcAddress(shell, "SetCurrentProcessExplicitAppUserModelID"));
    if (fn) fn(L"Merrowfield.Vestaloom");
  }
#endif
  // On Linux the window class "Vestaloom" plays this part (set when Tk starts).
}

// Asked before Tk first opens the display: Xlib's open would wait for good on one that takes the
// connection and never speaks (a frozen X server, a stale forwarded display), so one silent for
// a few seconds ends the program here, with a word on stderr. Otherwise, whether Tk can open one
// at all: without a display named, or with one that refuses, Tk's open fails in its own words.
bool display_answers() {
#ifdef _WIN32
  return true;  // no X display: the windows go to the desktop
#else
  if (tk::initialized()) return true;
  const tk::DisplayAnswer answer = tk::display_answer_within(std::chrono::seconds(3));
  if (answer == tk::DisplayAnswer::silent) {
    const char* name = std::getenv("DISPLAY");
    std::fprintf(stderr, "Vestaloom: the display '%s' does not answer\n", name ? name : "");
    std::fflush(stderr);
    tk::exit_program(1);
  }
  return answer == tk::DisplayAnswer::opens;
#endif
}

// Started from a desktop menu, the program has no terminal to read: where a display can be
// opened, the report goes into a box as well, and the program ends once it is answered.
void show_start_up_failure(const std::string& report) {
  if (!display_answers()) return;
  try {
    tk::init("Vestaloom");
    tk::call({"wm", "withdraw", "."});  // the main window is not ready to be seen
    tk::message_box({".", "error", "ok", "Vestaloom", report});
  } catch (const std::exception&) {
    // No display, or no Tk: the report on stderr is all there is.
  }
}

}  // namespace

const std::vector<std::string>& GEMINI_FREE_MODELS() {
  static const std::vector<std::string> models = {"gemini-3.1-flash-lite", "gemini-2.5-flash",
                                                  "gemini-2.5-flash-lite", "gemini-3-flash-preview",
                                                  "gemini-2.0-flash",      "gemma-3-27b-it"};
  return models;
}

std::unique_ptr<VestaloomApp> start_up(std::unique_ptr<tk::Dialogs> dialogs) {
  set_app_user_model_id();
  config::init_app_dirs();
  config::remove_stale_temporaries();
  quick_post::create_handoff_dir();
  (void)GEMINI_FREE_MODELS();
  display_answers();  // the window opens the display next
  return std::make_unique<VestaloomApp>(std::move(dialogs));
}

void run(const std::function<void(VestaloomApp&)>& setup) {
  // The window lives until the process ends; it is never destroyed from C++, so no destructor
  // runs against a dead interpreter or a live background thread.
  VestaloomApp* app = nullptr;
  try {
    app = start_up().release();
    if (setup) setup(*app);
  } catch (const std::exception& e) {
    const std::string report = "Vestaloom could not start:\n" + error_text(e);
    std::fprintf(stderr, "%s\n", report.c_str());
    std::fflush(stderr);
    show_start_up_failure(report);
    tk::exit_program(1);
  }
  tk::main_loop();
  tk::exit_program(0);
}

}  // namespace vestaloom::main
