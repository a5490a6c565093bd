// Handing work to the GUI thread from any thread: queued closures run in order on the event
// loop, and closures meant for a torn-down screen are dropped through its liveness token.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace vestaloom::tk {

// Says whether the screen (or widget) it was made for still exists. Copies share one flag;
// checked only on the GUI thread, where the flag is cleared too.
class Liveness {
 public:
  Liveness() : flag_(std::make_shared<std::atomic<bool>>(true)) {}
  bool alive() const { return flag_->load(); }
  void kill() const { flag_->store(false); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// A token that dies when the widget `path` is destroyed. GUI thread only.
Liveness liveness_of(const std::string& path);

// Queues `fn` to run on the GUI thread; safe from any thread. Closures posted by one thread run
// in the order posted. After shutdown() they are dropped. An exception thrown by `fn` is
// reported on stderr and the loop goes on.
void post(std::function<void()> fn);
// The same, but `fn` is dropped when `token` has died by the time it would run.
void post(const Liveness& token, std::function<void()> fn);

// Runs `fn` on the GUI thread after `ms` milliseconds (0: as soon as the loop is free); safe
// from any thread.
void after(int ms, std::function<void()> fn);

// Whether the GUI thread is running work handed to it (a closure from post() or after()) rather
// than handling what the user did: a box such work opens is no answer to the user's own action.
bool running_handed_work();

// While alive, an event loop run from inside handed work (a box's wait) handles the user's
// actions as the program's own again, and handed work it runs counts as such.
class OwnEventLoop {
 public:
  OwnEventLoop();
  ~OwnEventLoop();
  OwnEventLoop(const OwnEventLoop&) = delete;
  OwnEventLoop& operator=(const OwnEventLoop&) = delete;

 private:
  int saved_;
};

// Stops delivery: later posts are dropped and queued ones never run. Called when the window
// is gone.
void shutdown();
bool is_shut_down();

// Work that must finish before the process ends (e.g. fetches already queued by a running job);
// run in order by exit_program.
void at_exit(std::function<void()> fn);

// Ends the process after the main loop: stops posts, runs the at_exit work, flushes the standard
// streams and exits at once, without static destructors that could race live threads.
[[noreturn]] void exit_program(int status);

}  // namespace vestaloom::tk
