#include "tk/post.h"

#include <tcl.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <utility>
#include <vector>

#include "support/errors.h"
#include "tk/interp.h"

namespace vestaloom::tk {
namespace {

struct PostEvent {
  Tcl_Event header;  // must come first: Tcl frees the event through it
  std::function<void()>* fn;
};

std::mutex g_post_mu;
bool g_shut_down = false;
Tcl_ThreadId g_gui_id = nullptr;

std::mutex g_exit_mu;
std::vector<std::function<void()>> g_exit_work;

// How deep the GUI thread is in handed work; the GUI thread alone reads and writes it.
int g_handed_depth = 0;

void run_guarded(std::function<void()>& fn) {
  ++g_handed_depth;
  struct Leave {
    ~Leave() { --g_handed_depth; }
  } leave;
  try {
    fn();
  } catch (const std::exception& e) {
    report_background_error(error_text(e));
  } catch (...) {
    report_background_error("RuntimeError: unknown exception");
  }
}

int post_event_proc(Tcl_Event* ev, int flags) {
  // Posted work behaves like "after 0": it runs with the timers, not inside "update idletasks".
  if (!(flags & TCL_TIMER_EVENTS)) return 0;
  auto* pe = reinterpret_cast<PostEvent*>(ev);
  std::unique_ptr<std::function<void()>> fn(pe->fn);
  pe->fn = nullptr;
  if (fn && !is_shut_down()) run_guarded(*fn);
  return 1;
}

void timer_proc(ClientData cd) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(cd));
  if (!is_shut_down()) run_guarded(*fn);
}

}  // namespace

namespace detail {
void open_posts(Tcl_ThreadId gui_thread) {
  std::lock_guard<std::mutex> lock(g_post_mu);
  g_gui_id = gui_thread;
}
}  // namespace detail

Liveness liveness_of(const std::string& path) {
  Liveness token;
  on_destroy(path, [token] { token.kill(); });
  return token;
}

void post(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(g_post_mu);
  if (g_shut_down || !g_gui_id) return;
  auto* ev = static_cast<PostEvent*>(static_cast<void*>(Tcl_Alloc(sizeof(PostEvent))));
  ev->header.proc = post_event_proc;
  ev->header.nextPtr = nullptr;
  ev->fn = new std::function<void()>(std::move(fn));
  Tcl_ThreadQueueEvent(g_gui_id, &ev->header, TCL_QUEUE_TAIL);
  Tcl_ThreadAlert(g_gui_id);
}

void post(const Liveness& token, std::function<void()> fn) {
  post([token, fn = std::move(fn)] {
    if (token.alive()) fn();
  });
}

void after(int ms, std::function<void()> fn) {
  if (on_gui_thread()) {
    if (is_shut_down()) return;
    Tcl_CreateTimerHandler(ms < 0 ? 0 : ms, timer_proc, new std::function<void()>(std::move(fn)));
    return;
  }
  if (ms <= 0) {
    post(std::move(fn));
    return;
  }
  post([ms, fn = std::move(fn)]() mutable {
    Tcl_CreateTimerHandler(ms, timer_proc, new std::function<void()>(std::move(fn)));
  });
}

bool running_handed_work() { return g_handed_depth > 0; }

OwnEventLoop::OwnEventLoop() : saved_(std::exchange(g_handed_depth, 0)) {}
OwnEventLoop::~OwnEventLoop() { g_handed_depth = saved_; }

void shutdown() {
  std::lock_guard<std::mutex> lock(g_post_mu);
  g_shut_down = true;
}

bool is_shut_down() {
  std::lock_guard<std::mutex> lock(g_post_mu);
  return g_shut_down;
}

void at_exit(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(g_exit_mu);
  g_exit_work.push_back(std::move(fn));
}

void exit_program(int status) {
  shutdown();
  std::vector<std::function<void()>> work;
  {
    std::lock_guard<std::mutex> lock(g_exit_mu);
    work.swap(g_exit_work);
  }
  for (auto& fn : work) {
    try {
      fn();
    } catch (...) {
    }
  }
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace vestaloom::tk
