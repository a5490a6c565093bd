// A stand-in SOCKS proxy on 127.0.0.1 for tests: it takes SOCKS4, SOCKS4a and SOCKS5 requests
// without authentication, records each one as sent and tunnels it where the test's route says.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/loopback.h"

namespace vestaloom::testing {

struct SocksRequest {
  int version = 0;    // 4 or 5
  std::string host;   // the address as sent, or the name the client handed on
  bool name = false;  // the client left the name to the proxy (SOCKS4a, SOCKS5 with a name)
  int port = 0;
};

class SocksProxy {
 public:
  // The port on 127.0.0.1 a request is tunnelled to; 0 refuses it, as a proxy that cannot reach
  // the address. It plays the proxy's own resolver for names.
  using Route = std::function<int(const SocksRequest&)>;

  explicit SocksProxy(Route route);
  ~SocksProxy();
  SocksProxy(const SocksProxy&) = delete;
  SocksProxy& operator=(const SocksProxy&) = delete;

  std::string address() const;  // "127.0.0.1:PORT"
  std::vector<SocksRequest> requests() const;

 private:
  void serve(int fd);
  bool read_exact(int fd, void* out, std::size_t n);
  bool read_until_nul(int fd, std::string& out);
  void relay(int client, int target);

  Route route_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::vector<SocksRequest> requests_;
  std::vector<std::thread> workers_;
  LoopbackAcceptor acceptor_;  // last: it hands connections on from its start
};

}  // namespace vestaloom::testing
