#include "testing/socks_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vestaloom::testing {

namespace {

void send_bytes(int fd, const unsigned char* data, std::size_t n) { ::send(fd, data, n, MSG_NOSIGNAL); }

}  // namespace

SocksProxy::SocksProxy(Route route)
    : route_(std::move(route)), acceptor_([this](int fd) {
        std::lock_guard<std::mutex> lk(mu_);
        workers_.emplace_back([this, fd] {
          serve(fd);
          ::close(fd);
        });
      }) {}

SocksProxy::~SocksProxy() {
  stopping_ = true;
  acceptor_.stop();
  for (auto& t : workers_) t.join();
}

std::string SocksProxy::address() const { return "127.0.0.1:" + std::to_string(acceptor_.port()); }

std::vector<SocksRequest> SocksProxy::requests() const {
  std::lock_guard<std::mutex> lk(mu_);
  return requests_;
}

bool SocksProxy::read_exact(int fd, void* out, std::size_t n) {
  auto* at = static_cast<unsigned char*>(out);
  while (n > 0) {
    if (stopping_) return false;
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, 100);
    if (rc == 0) continue;
    if (rc < 0) return false;
    ssize_t got = ::recv(fd, at, n, 0);
    if (got <= 0) return false;
    at += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool SocksProxy::read_until_nul(int fd, std::string& out) {
  for (char c;;) {
    if (!read_exact(fd, &c, 1)) return false;
    if (c == '\0') return true;
    out += c;
  }
}

void SocksProxy::serve(int fd) {
  unsigned char version = 0;
  if (!read_exact(fd, &version, 1)) return;
  SocksRequest req;
  req.version = version;
  if (version == 4) {
    unsigned char head[7];  // command, port, address
    std::string user;
    if (!read_exact(fd, head, sizeof head) || !read_until_nul(fd, user)) return;
    req.port = head[1] << 8 | head[2];
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, head + 3, text, sizeof text);
    req.host = text;
    // SOCKS4a: an address 0.0.0.x (x not 0) says the name follows.
    if (head[3] == 0 && head[4] == 0 && head[5] == 0 && head[6] != 0) {
      req.host.clear();
      req.name = true;
      if (!read_until_nul(fd, req.host)) return;
    }
  } else if (version == 5) {
    unsigned char count = 0, methods[255], head[4];
    if (!read_exact(fd, &count, 1) || !read_exact(fd, methods, count)) return;
    const unsigned char no_auth[] = {5, 0};
    send_bytes(fd, no_auth, sizeof no_auth);
    if (!read_exact(fd, head, sizeof head)) return;  // version, command, reserved, address type
    unsigned char addr[255] = {0}, port[2];
    if (head[3] == 1 || head[3] == 4) {
      const bool v6 = head[3] == 4;
      char text[INET6_ADDRSTRLEN] = {0};
      if (!read_exact(fd, addr, v6 ? 16 : 4)) return;
      inet_ntop(v6 ? AF_INET6 : AF_INET, addr, text, sizeof text);
      req.host = text;
    } else if (head[3] == 3) {
      unsigned char len = 0;
      if (!read_exact(fd, &len, 1) || !read_exact(fd, addr, len)) return;
      req.host.assign(reinterpret_cast<char*>(addr), len);
      req.name = true;
    } else {
      return;
    }
    if (!read_exact(fd, port, 2)) return;
    req.port = port[0] << 8 | port[1];
  } else {
    return;
  }
  {
    std::lock_guard<std::mutex> lk(mu_);
    requests_.push_back(req);
  }
  const int to = route_(req);
  const int target = to > 0 ? connect_to_loopback(to) : -1;
  const bool granted = target >= 0;
  if (version == 4) {
    const unsigned char reply[8] = {0, static_cast<unsigned char>(granted ? 0x5A : 0x5B), 0, 0, 0, 0, 0, 0};
    send_bytes(fd, reply, sizeof reply);
  } else {
    // Succeeded, or "connection refused".
    const unsigned char reply[10] = {5, static_cast<unsigned char>(granted ? 0 : 5), 0, 1, 0, 0, 0, 0, 0, 0};
    send_bytes(fd, reply, sizeof reply);
  }
  if (!granted) return;
  relay(fd, target);
  ::close(target);
}

void SocksProxy::relay(int client, int target) {
  char buf[16384];
  while (!stopping_) {
    pollfd p[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
    int rc = ::poll(p, 2, 100);
    if (rc == 0) continue;
    if (rc < 0) return;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      ::send(p[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    }
  }
}

}  // namespace vestaloom::testing
