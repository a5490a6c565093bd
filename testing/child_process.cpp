#include "testing/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

namespace vestaloom::testing {

int in_child(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = 1;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

}  // namespace vestaloom::testing
