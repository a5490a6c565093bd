// Sockets on 127.0.0.1 for the tests' stand-in services: a listening socket on a port of the
// system's choosing with the thread that accepts on it, and a connection to a local port.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace vestaloom::testing {

// Listens on 127.0.0.1 with a real backlog and hands each connection to on_connection, on a
// thread of its own, until stopped. Throws std::runtime_error when the socket cannot be made.
class LoopbackAcceptor {
 public:
  explicit LoopbackAcceptor(std::function<void(int fd)> on_connection);
  ~LoopbackAcceptor() { stop(); }
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

  int port() const { return port_; }
  // No connection is handed on after this returns; the port is closed. Called again, nothing.
  void stop();

 private:
  void accept_loop();

  std::function<void(int fd)> on_connection_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A connection to that port on 127.0.0.1; -1 when it is refused. With timeout_seconds, sends
// and receives give up after that long (a silent peer fails a test instead of hanging it).
int connect_to_loopback(int port, int timeout_seconds = 0);

}  // namespace vestaloom::testing
