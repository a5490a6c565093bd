#include "tk/event_script.h"

#include <deque>
#include <thread>

#include "tk/interp.h"
#include "tk/post.h"

namespace vestaloom::tk::testing {

struct EventScript::State {
  struct Step {
    std::string what;
    std::function<bool()> ready;
    std::function<void()> act;
  };
  std::deque<Step> steps;
  std::chrono::duration<double> step_limit;
  std::chrono::steady_clock::time_point step_started;
  bool stopped = false, finished = false;
  std::string failure;

  // One step a tick. The next tick is queued before the step acts, so a step that opens a box
  // (and waits inside it) is followed by the next step from within that wait.
  static void tick(const std::shared_ptr<State>& self) {
    if (self->stopped) return;
    if (self->steps.empty()) {
      self->finished = true;
      return;
    }
    Step& step = self->steps.front();
    if (!step.ready()) {
      if (std::chrono::steady_clock::now() - self->step_started > self->step_limit) return self->fail();
      after(5, [self] { tick(self); });
      return;
    }
    auto act = std::move(step.act);
    self->steps.pop_front();
    self->step_started = std::chrono::steady_clock::now();
    after(5, [self] { tick(self); });
    act();
  }

  void fail() {
    failure = steps.front().what;
    stopped = finished = true;
    for (const auto& box : open_message_boxes()) close_box(box);
    cancel_file_dialog();
  }

  // Tk's file dialog waits for its answer in this variable; empty is what Cancel writes. Written
  // here rather than by pressing Cancel so that a dialog destroyed under its wait returns too:
  // Tk keeps a closed dialog for the next call, without the hook its destruction answers through.
  static void cancel_file_dialog() { call({"set", "::tk::Priv(selectFilePath)", ""}); }
};

EventScript::EventScript(double step_seconds) : state_(std::make_shared<State>()) {
  state_->step_limit = std::chrono::duration<double>(step_seconds);
}

EventScript::~EventScript() { state_->stopped = true; }

EventScript& EventScript::when(const std::string& what, std::function<bool()> ready, std::function<void()> act) {
  state_->steps.push_back({what, std::move(ready), std::move(act)});
  return *this;
}

EventScript& EventScript::then(const std::string& what, std::function<void()> act) {
  return when(what, [] { return true; }, std::move(act));
}

void EventScript::start() {
  state_->step_started = std::chrono::steady_clock::now();
  auto state = state_;
  after(0, [state] { State::tick(state); });
}

void EventScript::run(const std::function<void()>& wait) {
  auto returned = std::make_shared<bool>(false);
  when(kWaitReturns, [returned] { return *returned; }, [] {});
  start();
  wait();
  *returned = true;
  // Every step gives up after its time-out, so this ends.
  while (!done()) {
    update();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool EventScript::done() const { return state_->finished; }
std::string EventScript::failure() const { return state_->failure; }

std::optional<OpenMessageBox> top_box() {
  auto boxes = open_message_boxes();
  if (boxes.empty()) return std::nullopt;
  return boxes.back();
}

std::size_t open_boxes() { return open_message_boxes().size(); }

void press(const OpenMessageBox& box, const std::string& button) { call({box.path + "." + button, "invoke"}); }

void close_box(const OpenMessageBox& box) {
  // The handler the window manager's close button runs (a script of ours).
  call({"uplevel", "#0", call({"wm", "protocol", box.path, "WM_DELETE_WINDOW"})});
}

void choose_in_file_dialog(const std::string& file) {
  const std::string entry = kFileDialog + ".contents.f2.ent";
  call({entry, "delete", "0", "end"});
  call({entry, "insert", "0", file});
  call({kFileDialog + ".contents.f2.ok", "invoke"});
}

}  // namespace vestaloom::tk::testing
