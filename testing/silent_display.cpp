#include "testing/silent_display.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace vestaloom::testing {

SilentDisplay::SilentDisplay() {
  for (int number = 20; number < 100; ++number) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) break;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(6000 + number));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The backlog completes each connection: the client sends its greeting and waits for good.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 16) == 0) {
      name_ = "127.0.0.1:" + std::to_string(number);
      return;
    }
    ::close(fd_);
  }
  throw std::runtime_error("no free X display number in 20..99 on 127.0.0.1");
}

SilentDisplay::~SilentDisplay() { ::close(fd_); }

}  // namespace vestaloom::testing
