#include "publish/local_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include <httplib.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "support/errors.h"

namespace vestaloom::local_server {

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kAllowMethods = "GET, OPTIONS";
// Bodies are ignored, but a request must not make us buffer an unbounded one.
constexpr std::size_t kMaxRequestBody = 64 * 1024;
constexpr std::time_t kWriteTimeoutSeconds = 10;
// Enough that a few clients trickling their heads, each closed after HEADER_TIME, leave threads
// free for the extension; the threads sleep while there is nothing to serve.
constexpr std::size_t kServingThreads = 32;

// Only this process may listen on the port: no SO_REUSEPORT sharing on POSIX, and exclusive
// use on Windows, where a plain SO_REUSEADDR would let another program take the port over.
void exclusive_socket_options(socket_t sock) {
  int yes = 1;
#ifdef _WIN32
  setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof(yes));
#else
  // Lets a restarted program bind over connections still in TIME_WAIT; Linux never lets a
  // second socket listen on the same port with it.
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool starts_with(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

void cors(httplib::Response& res) {
  res.set_header("Access-Control-Allow-Origin", PINTEREST_ORIGIN);
  res.set_header("Access-Control-Allow-Methods", kAllowMethods);
}

// A JSON answer. The body goes out through a sized content provider, which the library never
// compresses, so the bytes on the wire are exactly the ASCII JSON text.
void send_json(httplib::Response& res, int code, std::optional<std::string> body) {
  res.status = code;
  cors(res);
  if (!body) {
    res.set_header("Content-Type", "application/json");
    return;
  }
  auto text = std::make_shared<std::string>(std::move(*body));
  res.set_content_provider(
      text->size(), "application/json",
      [text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(text->data() + offset, length);
      });
}

// ---- connections with a deadline for their request head ----

using Clock = std::chrono::steady_clock;

#ifdef _WIN32
using pollfd_t = WSAPOLLFD;
int poll_one(pollfd_t& p, int ms) { return WSAPoll(&p, 1, ms); }
int socket_error() { return WSAGetLastError(); }
bool interrupted(int) { return false; }
constexpr int kSendFlags = 0;
using io_size = int;
#else
using pollfd_t = pollfd;
int poll_one(pollfd_t& p, int ms) { return ::poll(&p, 1, ms); }
int socket_error() { return errno; }
bool interrupted(int err) { return err == EINTR; }
constexpr int kSendFlags = MSG_NOSIGNAL;
using io_size = std::size_t;
#endif

int millis_left(Clock::time_point until) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 3600 * 1000));
}

// Waits until the socket is ready for `events` or the time is up (0 ms: only looks).
bool wait_for(socket_t sock, short events, Clock::time_point until) {
  for (;;) {
    pollfd_t p{};
    p.fd = sock;
    p.events = events;
    int rc = poll_one(p, millis_left(until));
    if (rc > 0) return true;
    if (rc == 0 || !interrupted(socket_error())) return false;
  }
}

std::string address_text(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return text;
}

// The library's socket stream, but every read of the request ends at one deadline: a client
// that trickles its head a byte at a time still gets only that long. Bodies are never read, so
// the deadline covers the whole request. What has already arrived is read even after the
// deadline, so a request that waited for a free thread is still served.
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(socket_t sock, Clock::time_point read_deadline)
      : sock_(sock), read_deadline_(read_deadline) {}

  bool is_readable() const override { return wait_for(sock_, POLLIN, read_deadline_); }

  bool is_writable() const override {
    if (!wait_for(sock_, POLLOUT, Clock::now() + std::chrono::seconds(kWriteTimeoutSeconds))) return false;
    // A peer that has closed its side is gone: nothing is written to it.
    if (!wait_for(sock_, POLLIN, Clock::now())) return true;
    char byte;
    return ::recv(sock_, &byte, 1, MSG_PEEK) > 0;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == len_) {
      if (!is_readable()) return -1;
      ssize_t n;
      do {
        n = ::recv(sock_, buf_, static_cast<io_size>(sizeof buf_), 0);
      } while (n < 0 && interrupted(socket_error()));
      if (n <= 0) return n;
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    std::size_t n = std::min(size, len_ - pos_);
    std::memcpy(ptr, buf_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!wait_for(sock_, POLLOUT, Clock::now() + std::chrono::seconds(kWriteTimeoutSeconds))) return -1;
    ssize_t n;
    do {
      n = ::send(sock_, ptr, static_cast<io_size>(size), kSendFlags);
    } while (n < 0 && interrupted(socket_error()));
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getpeername(sock_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return;
    ip = address_text(a);
    port = ntohs(a.sin_port);
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return;
    ip = address_text(a);
    port = ntohs(a.sin_port);
  }

  socket_t socket() const override { return sock_; }

 private:
  socket_t sock_;
  Clock::time_point read_deadline_;
  char buf_[4096];
  std::size_t pos_ = 0, len_ = 0;
};

// When the connection now being served arrived; set by the task queue for its thread.
thread_local Clock::time_point t_arrived;

// The serving threads, each task stamped with the time its connection was accepted, so the
// head deadline runs from the arrival and not from when a thread became free.
class StampedThreads : public httplib::TaskQueue {
 public:
  explicit StampedThreads(std::size_t n) : pool_(n) {}
  void enqueue(std::function<void()> fn) override {
    pool_.enqueue([fn = std::move(fn), arrived = Clock::now()] {
      t_arrived = arrived;
      fn();
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
};

// One request per connection, read through a DeadlineStream.
class HeadDeadlineServer : public httplib::Server {
 public:
  explicit HeadDeadlineServer(std::chrono::milliseconds header_time) : header_time_(header_time) {
    new_task_queue = [] { return new StampedThreads(kServingThreads); };
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    bool served = false;
    {
      DeadlineStream stream(sock, t_arrived + header_time_);
      bool closed = false;
      served = process_request(stream, /*close_connection=*/true, closed, nullptr);
    }
#ifdef _WIN32
    ::shutdown(sock, SD_BOTH);
    closesocket(sock);
#else
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
#endif
    return served;
  }

  std::chrono::milliseconds header_time_;
};

std::string os_error_text(int err) {
  if (err == 0) return "the address could not be bound";
  return "[Errno " + std::to_string(err) + "] " + std::strerror(err);
}

}  // namespace

// A queued pin. Its JSON text is made once, by the first request that serves it, so each
// answer only adds the "_remaining" member; the payload itself never changes once queued.
struct HandoffServer::Entry {
  explicit Entry(HandoffPayload p) : payload(std::move(p)) {}

  // The payload's text without its closing brace, ready for one more member.
  const std::string& open_text() {
    std::call_once(once, [this] {
      open = pyjson::dumps(payload);
      open.pop_back();
    });
    return open;
  }
  // Payloads of our own are objects without "_remaining"; anything else is served the slow way.
  bool spliceable() const { return payload.is_object() && !payload.contains("_remaining"); }

  const HandoffPayload payload;
  std::once_flag once;
  std::string open;
};

namespace {

// The pin's text followed by its "_remaining" member, written straight from the shared text.
template <class EntryPtr>
void send_pin(httplib::Response& res, const EntryPtr& entry, std::size_t remaining) {
  if (!entry->spliceable()) {
    HandoffPayload copy = entry->payload;
    copy["_remaining"] = remaining;
    send_json(res, 200, pyjson::dumps(copy));
    return;
  }
  const std::string& head = entry->open_text();
  auto tail = std::make_shared<std::string>((head.size() > 1 ? ", " : "") +
                                            std::string("\"_remaining\": ") +
                                            std::to_string(remaining) + "}");
  res.status = 200;
  cors(res);
  res.set_content_provider(
      head.size() + tail->size(), "application/json",
      [entry, tail](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        const std::string& h = entry->open;
        if (offset < h.size()) return sink.write(h.data() + offset, std::min(length, h.size() - offset));
        offset -= h.size();
        return sink.write(tail->data() + offset, std::min(length, tail->size() - offset));
      });
}

}  // namespace

struct HandoffServer::Answer {
  enum class Kind { pin, status, not_found } kind = Kind::not_found;
  std::shared_ptr<Entry> pin;  // null: no current pin
  std::size_t remaining = 0;
  std::size_t total = 0;
};

HandoffServer::HandoffServer(int port, std::chrono::milliseconds header_time)
    : port_(port), header_time_(header_time), bound_port_(port) {}

HandoffServer::~HandoffServer() {
  if (!server_) return;
  // stop() only takes effect once the serving loop runs; it starts right after the thread does.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void HandoffServer::start_server_once() {
  if (started_) return;
  std::unique_ptr<httplib::Server> svr = std::make_unique<HeadDeadlineServer>(header_time_);
  svr->set_socket_options(exclusive_socket_options);
  svr->set_tcp_nodelay(true);         // headers and body go out without waiting on each other
  svr->set_payload_max_length(kMaxRequestBody);
  svr->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    try {
      answer(req, res);
    } catch (...) {
      res = httplib::Response();
      res.status = 500;
    }
    return httplib::Server::HandlerResponse::Handled;
  });

  errno = 0;
  int port = port_;
  bool ok;
  if (port_ == 0) {
    port = svr->bind_to_any_port(kHost);
    ok = port > 0;
  } else {
    ok = svr->bind_to_port(kHost, port_);
  }
  if (!ok) {
    int err = errno;
    std::string text = os_error_text(err);
    std::string message = "Could not start the local handoff server on port " +
                          std::to_string(port_) + " (" + text +
                          "). This usually means another Vestaloom window is already open — "
                          "close other copies of the app and try again.";
    try {
      throw OSError(text);
    } catch (const OSError&) {
      std::throw_with_nested(RuntimeError(message));
    }
  }
  bound_port_ = port;
  server_ = std::move(svr);
  thread_ = std::thread([s = server_.get()] { s->listen_after_bind(); });
  started_ = true;
}

void HandoffServer::replace_queue(std::vector<std::shared_ptr<Entry>> items) {
  {
    std::lock_guard<std::mutex> g(lock_);
    queue_.swap(items);
    index_ = 0;
  }
  // The old pins are freed here, outside the lock.
}

void HandoffServer::publish_handoff(HandoffPayload payload) {
  start_server_once();
  std::vector<std::shared_ptr<Entry>> items;
  items.push_back(std::make_shared<Entry>(std::move(payload)));
  replace_queue(std::move(items));
}

void HandoffServer::publish_batch(std::vector<HandoffPayload> payloads) {
  start_server_once();
  std::vector<std::shared_ptr<Entry>> items;
  items.reserve(payloads.size());
  for (auto& p : payloads) items.push_back(std::make_shared<Entry>(std::move(p)));
  replace_queue(std::move(items));
}

void HandoffServer::clear_queue() { replace_queue({}); }

std::size_t HandoffServer::queue_size() const {
  std::lock_guard<std::mutex> g(lock_);
  return queue_.size();
}

bool HandoffServer::host_allowed(const std::string& host) const {
  std::string port = std::to_string(bound_port_.load());
  return iequals(host, "127.0.0.1:" + port) || iequals(host, "localhost:" + port);
}

// Reads what the answer needs under the lock and nothing more: the payloads are immutable once
// queued, so the body is encoded and written after the lock is released.
HandoffServer::Answer HandoffServer::take_answer(const std::string& target) {
  Answer a;
  bool handoff = starts_with(target, "/handoff");
  bool next = !handoff && starts_with(target, "/next");
  bool status = !handoff && !next && starts_with(target, "/status");
  if (!handoff && !next && !status) return a;

  std::lock_guard<std::mutex> g(lock_);
  std::size_t count = queue_.size();
  if (next && count > 0 && index_ < count - 1) ++index_;
  a.remaining = count > index_ + 1 ? count - index_ - 1 : 0;
  a.total = count;
  if (status) {
    a.kind = Answer::Kind::status;
  } else {
    a.kind = Answer::Kind::pin;
    if (index_ < count) a.pin = queue_[index_];
  }
  return a;
}

void HandoffServer::answer(const httplib::Request& req, httplib::Response& res) {
  // A page that rebinds its own host name to 127.0.0.1 still sends its own name here.
  if (req.get_header_value_count("Host") != 1 || !host_allowed(req.get_header_value("Host"))) {
    res.status = 403;
    return;
  }
  if (req.method == "OPTIONS") {
    res.status = 204;
    cors(res);
    return;
  }
  if (req.method != "GET") {
    res.status = 501;
    res.set_content("Unsupported method (" + req.method + ")\n", "text/plain");
    return;
  }

  Answer a = take_answer(req.target);
  switch (a.kind) {
    case Answer::Kind::not_found:
      res.status = 404;
      return;
    case Answer::Kind::status: {
      HandoffPayload body = HandoffPayload::object();
      body["remaining"] = a.remaining;
      body["total"] = a.total;
      send_json(res, 200, pyjson::dumps(body));
      return;
    }
    case Answer::Kind::pin: {
      if (!a.pin) {
        send_json(res, 204, std::nullopt);
        return;
      }
      send_pin(res, a.pin, a.remaining);
      return;
    }
  }
}

// ---- the process's server ----

namespace {

std::mutex g_instance_mu;
// Never destroyed: its thread serves until the process ends.
HandoffServer* g_instance = nullptr;

HandoffServer& instance() {
  std::lock_guard<std::mutex> g(g_instance_mu);
  if (!g_instance) g_instance = new HandoffServer(PORT);
  return *g_instance;
}

}  // namespace

void start_server_once() { instance().start_server_once(); }
void publish_handoff(HandoffPayload payload) { instance().publish_handoff(std::move(payload)); }
void publish_batch(std::vector<HandoffPayload> payloads) {
  instance().publish_batch(std::move(payloads));
}
void clear_queue() { instance().clear_queue(); }
std::size_t queue_size() { return instance().queue_size(); }
bool server_started() { return instance().started(); }
int server_port() { return instance().port(); }

void use_server_for_testing(int port) {
  std::lock_guard<std::mutex> g(g_instance_mu);
  delete g_instance;
  g_instance = new HandoffServer(port);
}

}  // namespace vestaloom::local_server
