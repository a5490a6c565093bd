// Whether the X display answers: Xlib opens it on a thread of its own, which the caller waits
// for no longer than its deadline.
#include "tk/display_probe.h"

#include <X11/Xlib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace vestaloom::tk {
namespace {

// Shared with the opening thread, which outlives the wait when the display stays silent.
struct Opening {
  std::mutex mu;
  std::condition_variable ended;
  bool done = false;
  bool opened = false;
};

}  // namespace

DisplayAnswer display_answer_within(std::chrono::milliseconds deadline) {
  auto opening = std::make_shared<Opening>();
  std::thread([opening] {
    Display* display = XOpenDisplay(nullptr);
    if (display) XCloseDisplay(display);
    std::lock_guard<std::mutex> lock(opening->mu);
    opening->done = true;
    opening->opened = display != nullptr;
    opening->ended.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(opening->mu);
  if (!opening->ended.wait_for(lock, deadline, [&] { return opening->done; })) return DisplayAnswer::silent;
  return opening->opened ? DisplayAnswer::opens : DisplayAnswer::refuses;
}

}  // namespace vestaloom::tk
