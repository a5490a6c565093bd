// Runs a test's body in a forked child, for what must not touch the test process itself:
// process-wide limits, a kill, another account's ids.
#pragma once

#include <functional>

namespace vestaloom::testing {

// Runs body in a child process that exits with body's return value (1 when it throws) and
// returns the child's wait status.
int in_child(const std::function<int()>& body);

}  // namespace vestaloom::testing
