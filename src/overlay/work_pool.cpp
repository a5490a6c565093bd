#include "overlay/work_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <sched.h>

namespace vestaloom::overlay {

namespace {

struct Batch {
  const std::function<void(int)>* task;
  int count;
  int next = 0;  // the next piece to hand out
  int done = 0;
  std::exception_ptr error;
};

// Never destroyed: its threads may still wait on it while the process ends.
class Pool {
 public:
  explicit Pool(int threads) {
    for (int i = 0; i < threads; ++i) std::thread([this] { work(); }).detach();
  }

  void run(int count, const std::function<void(int)>& task) {
    Batch batch{&task, count};
    std::unique_lock lock(mutex_);
    queue_.push_back(&batch);
    wake_.notify_all();
    finished_.wait(lock, [&] { return batch.done == batch.count; });
    if (batch.error) std::rethrow_exception(batch.error);
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      Batch* batch = queue_.front();
      const int index = batch->next++;
      if (batch->next == batch->count) queue_.pop_front();
      lock.unlock();
      std::exception_ptr error;
      try {
        (*batch->task)(index);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      if (error && !batch->error) batch->error = error;
      if (++batch->done == batch->count) finished_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::deque<Batch*> queue_;
};

Pool& pool() {
  static Pool* instance = new Pool(pool_size());
  return *instance;
}

}  // namespace

int pool_size() {
  // The CPUs this process may run on (a container's or taskset's share), not every CPU of the
  // machine: more threads than that only take turns.
  static const int size = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  }();
  return size;
}

void run_on_pool(int count, const std::function<void(int)>& task) {
  if (count > 0) pool().run(count, task);
}

}  // namespace vestaloom::overlay
