// The loopback server that catches Pinterest's redirect. Several connections are served side by
// side (browsers open spare ones that never send), each with its own read limit, and only
// GET /callback ends the wait.
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pinterest/oauth_pinterest.h"
#include "support/errors.h"
#include "support/pystr.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mutex>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace vestaloom::oauth_pinterest {

namespace {

using Clock = std::chrono::steady_clock;

#ifdef _WIN32
using sock_t = SOCKET;
constexpr sock_t kNoSocket = INVALID_SOCKET;
int last_error() { return WSAGetLastError(); }
void close_socket(sock_t s) { closesocket(s); }
int poll_sockets(std::vector<WSAPOLLFD>& fds, int ms) {
  return WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), ms);
}
using pollfd_t = WSAPOLLFD;
void set_nonblocking(sock_t s) {
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
}
void startup() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}
std::string error_message(int err) { return "[WinError " + std::to_string(err) + "]"; }
constexpr int kSendFlags = 0;
bool interrupted(int) { return false; }
#else
using sock_t = int;
constexpr sock_t kNoSocket = -1;
int last_error() { return errno; }
void close_socket(sock_t s) { ::close(s); }
using pollfd_t = pollfd;
int poll_sockets(std::vector<pollfd>& fds, int ms) {
  return ::poll(fds.data(), static_cast<nfds_t>(fds.size()), ms);
}
void set_nonblocking(sock_t s) { fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK); }
void startup() {}
std::string error_message(int err) { return "[Errno " + std::to_string(err) + "] " + std::strerror(err); }
constexpr int kSendFlags = MSG_NOSIGNAL;
bool interrupted(int err) { return err == EINTR; }
#endif

constexpr const char* kSuccessPage =
    "<h2>Pinterest connected. You can close this tab and return to Vestaloom.</h2>";
constexpr const char* kFailurePage =
    "<h2>Pinterest connection failed. You can close this tab and try again.</h2>";
constexpr std::size_t kMaxHead = 16 * 1024;
constexpr std::size_t kMaxConnections = 32;
// A peer's error value is shown to the user; keep it to a readable length.
constexpr std::size_t kMaxErrorChars = 200;

struct Reply {
  std::string status;  // "200 OK"
  std::string body;
  bool ends_wait = false;
};

// Percent-escapes read as Python's unquote_plus reads them: "+" is a blank, each run of escaped
// bytes is UTF-8 with every invalid sequence one U+FFFD (as ICU and Python both replace), and a
// raw byte of the request line stands for itself as Latin-1, the way the request line is read.
std::string unquote_plus(std::string_view s) {
  std::string out, escaped;
  auto flush = [&] {
    if (escaped.empty()) return;
    icu::UnicodeString::fromUTF8(icu::StringPiece(escaped.data(), static_cast<int32_t>(escaped.size())))
        .toUTF8String(out);
    escaped.clear();
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      escaped += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
      continue;
    }
    flush();
    if (c == '+') out += ' ';
    else out += pystr::to_utf8(static_cast<char32_t>(c));
  }
  flush();
  return out;
}

// The query's name=value pairs, split at "&", both sides unquoted.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& part : pystr::split(query, "&")) {
    if (part.empty()) continue;
    auto eq = part.find('=');
    std::string_view name = std::string_view(part).substr(0, eq);
    std::string_view value = eq == std::string::npos ? "" : std::string_view(part).substr(eq + 1);
    out.emplace_back(unquote_plus(name), unquote_plus(value));
  }
  return out;
}

// Form pairs of the query; empty values are dropped and the first of a repeated key counts.
std::optional<std::string> query_value(const std::vector<std::pair<std::string, std::string>>& pairs,
                                       std::string_view key) {
  for (const auto& [k, v] : pairs)
    if (k == key && !v.empty()) return v;
  return std::nullopt;
}

Reply answer_callback(std::string_view target, const std::string& expected_state,
                      CallbackResult& result) {
  auto q = target.find('?');
  std::string_view query = q == std::string_view::npos ? "" : target.substr(q + 1);
  query = query.substr(0, query.find('#'));
  auto pairs = query_pairs(query);
  result = CallbackResult{};
  if (auto code = query_value(pairs, "code")) {
    result.code = *code;
    result.state = query_value(pairs, "state");
    bool state_ok = result.state && *result.state == expected_state;
    return {"200 OK", state_ok ? kSuccessPage : kFailurePage, true};
  }
  result.error = pystr::cut(query_value(pairs, "error").value_or("unknown_error"), kMaxErrorChars);
  return {"200 OK", kFailurePage, true};
}

// Decides the answer to one request head (request line plus headers).
Reply answer(std::string_view head, const std::string& expected_state, CallbackResult& result) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  auto parts = pystr::split(line, " ");
  if (parts.size() != 3 || parts[0].empty() || parts[1].empty() || parts[2].rfind("HTTP/", 0) != 0)
    return {"400 Bad Request", "<h2>Bad request</h2>"};
  if (parts[0] != "GET") return {"501 Not Implemented", "<h2>Unsupported method</h2>"};
  std::string_view target = parts[1];
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  if (path != "/callback") return {"404 Not Found", "<h2>Not found</h2>"};
  return answer_callback(target, expected_state, result);
}

std::size_t head_end(const std::string& buf) {
  auto crlf = buf.find("\r\n\r\n");
  if (crlf != std::string::npos) return crlf + 4;
  auto lf = buf.find("\n\n");
  return lf == std::string::npos ? std::string::npos : lf + 2;
}

void write_reply(sock_t s, const Reply& r) {
  std::string out = "HTTP/1.0 " + r.status + "\r\nContent-type: text/html\r\n\r\n" + r.body;
  std::size_t sent = 0;
  while (sent < out.size()) {
    auto n = ::send(s, out.data() + sent, static_cast<int>(out.size() - sent), kSendFlags);
    if (n <= 0) {
      if (n < 0 && interrupted(last_error())) continue;
      return;  // the outcome is already decided; a lost page changes nothing
    }
    sent += static_cast<std::size_t>(n);
  }
#ifdef _WIN32
  shutdown(s, SD_SEND);
#else
  shutdown(s, SHUT_WR);
#endif
}

struct Connection {
  sock_t fd;
  std::string buf;
  Clock::time_point deadline;
};

int millis_until(Clock::time_point t, Clock::time_point now) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 24 * 3600 * 1000));
}

// Reads what the connection has; true when it is finished (answered, closed or broken).
bool serve_readable(Connection& c, const std::string& expected_state, CallbackResult& result,
                    bool& ends_wait) {
  char chunk[4096];
  auto n = ::recv(c.fd, chunk, sizeof chunk, 0);
  if (n < 0 && interrupted(last_error())) return false;
  if (n <= 0) return true;
  c.buf.append(chunk, static_cast<std::size_t>(n));
  auto end = head_end(c.buf);
  if (end == std::string::npos) {
    if (c.buf.size() <= kMaxHead) return false;
    write_reply(c.fd, {"431 Request Header Fields Too Large", "<h2>Request too large</h2>"});
    return true;
  }
  Reply r = answer(std::string_view(c.buf).substr(0, end), expected_state, result);
  ends_wait = r.ends_wait;  // the result is stored before the page is written
  write_reply(c.fd, r);
  return true;
}

}  // namespace

CallbackServer::CallbackServer(int port) {
  startup();
  auto fail = [port](const std::string& why) {
    throw OSError("Could not start the OAuth callback server on port " + std::to_string(port) + " (" +
                  why + ")");
  };
  if (port < 0 || port > 65535) fail("not a port number");
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int gai = getaddrinfo("localhost", std::to_string(port).c_str(), &hints, &found);
  if (gai != 0 || !found) fail(std::string("cannot resolve localhost: ") + gai_strerror(gai));
  sockaddr_in addr{};
  std::memcpy(&addr, found->ai_addr, sizeof addr);
  freeaddrinfo(found);

  sock_t s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == kNoSocket) fail(error_message(last_error()));
  int on = 1;
#ifdef _WIN32
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
#else
  // Lets a second connect soon after the first reuse the port its closed connections still hold.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0) {
    int err = last_error();
    close_socket(s);
    fail(error_message(err));
  }
  set_nonblocking(s);
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len);
  port_ = ntohs(bound.sin_port);
  fd_ = static_cast<std::intptr_t>(s);
}

CallbackServer::~CallbackServer() {
  if (fd_ != -1) close_socket(static_cast<sock_t>(fd_));
}

CallbackResult CallbackServer::wait(const std::string& expected_state, std::chrono::milliseconds limit,
                                    std::chrono::milliseconds read_limit) {
  const auto listener = static_cast<sock_t>(fd_);
  const auto deadline = Clock::now() + limit;
  std::vector<Connection> conns;
  CallbackResult result;
  bool done = false;
  while (!done) {
    auto now = Clock::now();
    if (now >= deadline) break;
    auto wake = deadline;
    std::vector<pollfd_t> fds;
    for (auto& c : conns) {
      fds.push_back({c.fd, POLLIN, 0});
      wake = std::min(wake, c.deadline);
    }
    bool listening = conns.size() < kMaxConnections;
    if (listening) fds.push_back({listener, POLLIN, 0});
    int rc = poll_sockets(fds, millis_until(wake, now));
    if (rc < 0 && !interrupted(last_error())) break;
    now = Clock::now();
    std::vector<Connection> kept;
    for (std::size_t i = 0; i < conns.size(); ++i) {
      auto& c = conns[i];
      bool finished = false;
      if (!done && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
        finished = serve_readable(c, expected_state, result, done);
      if (!finished && !done && now >= c.deadline) finished = true;  // a silent connection
      if (finished) close_socket(c.fd);
      else kept.push_back(std::move(c));
    }
    conns = std::move(kept);
    if (!done && listening && (fds.back().revents & POLLIN)) {
      sock_t s = ::accept(listener, nullptr, nullptr);
      if (s != kNoSocket) conns.push_back({s, {}, now + read_limit});
    }
  }
  for (auto& c : conns) close_socket(c.fd);
  return result;
}

CallbackResult run_local_server(int port, const std::string& expected_state,
                                std::chrono::milliseconds limit) {
  CallbackServer server(port);
  return server.wait(expected_state, limit);
}

}  // namespace vestaloom::oauth_pinterest
