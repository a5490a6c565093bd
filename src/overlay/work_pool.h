// A few threads, one per core the process may use, started on first use and kept for the life of
// the process, that run the pieces of one picture operation (resampling, PNG strips) side by side.
#pragma once

#include <functional>

namespace vestaloom::overlay {

// How many pieces run at once: the cores this process may use (at least 1).
int pool_size();

// Runs task(0) .. task(count - 1) on the pool's threads and returns when all are done; the
// first exception a task throws is rethrown here. Safe to call from several threads at once.
// Tasks must not call run_on_pool themselves.
void run_on_pool(int count, const std::function<void(int)>& task);

}  // namespace vestaloom::overlay
