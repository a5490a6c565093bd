// Runs a test's body in a forked child, for what must not touch the test process itself:
// process-wide limits, a kill, another account's ids, a call that may wait for good.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

namespace vestaloom::testing {

// Runs body in a child process that exits with body's return value (1 when it throws) and
// returns the child's wait status.
int in_child(const std::function<int()>& body);

// An account other than root, for files and links that must belong to someone else.
constexpr uid_t kOtherAccount = 65534;

// Runs body in a child process, as kOtherAccount when this one is root; returns body's exit
// code (98 when the account could not be taken, 128 + the signal when the child was killed).
int as_other_account(const std::function<int()>& body);

// Runs body in a child process that an alarm ends after `seconds`, and hands back the text
// body returned; nullopt when the child did not finish (it waited until the alarm, threw or
// died), so a call that would block the test can be checked without blocking it.
std::optional<std::string> answer_within(unsigned seconds, const std::function<std::string()>& body);

}  // namespace vestaloom::testing
