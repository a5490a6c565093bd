// Holds a test's background work (a fake pipeline inside a pin, a stand-in service's answer)
// until the test lets it go.
#pragma once

#include <condition_variable>
#include <mutex>

namespace vestaloom::testing {

class Gate {
 public:
  // Waits until the gate is open.
  void wait_open() {
    std::unique_lock<std::mutex> lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  // Waits until the gate is open or the time has passed; whether it opened.
  template <class Duration>
  bool wait_open_for(Duration limit) {
    std::unique_lock<std::mutex> lock(mu_);
    ++waiting_;
    cv_.notify_all();
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }
  bool someone_waiting() {
    std::lock_guard<std::mutex> lock(mu_);
    return waiting_ > 0;
  }
  void open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

}  // namespace vestaloom::testing
