#include "testing/raw_client.h"

#include <sys/socket.h>

#include "testing/loopback.h"

namespace vestaloom::testing {

int connect_loopback(int port, int timeout_seconds) { return connect_to_loopback(port, timeout_seconds); }

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

}  // namespace vestaloom::testing
