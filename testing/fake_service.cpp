#include "testing/fake_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vestaloom::testing {

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

const char* phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

bool send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until the header block is complete, then the body by Content-Length or chunks.
bool read_request(int fd, RecordedRequest& r, const std::atomic<bool>& stopping) {
  std::string buf;
  char tmp[8192];
  auto fill = [&]() {
    for (;;) {
      if (stopping) return false;
      pollfd p{fd, POLLIN, 0};
      int rc = ::poll(&p, 1, 100);
      if (rc == 0) continue;
      if (rc < 0) return false;
      ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<std::size_t>(n));
      return true;
    }
  };
  std::size_t end;
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return false;
  }
  std::string head = buf.substr(0, end);
  buf.erase(0, end + 4);
  std::size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  auto sp1 = first.find(' ');
  auto sp2 = first.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  r.method = first.substr(0, sp1);
  r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  r.query = q == std::string::npos ? "" : r.target.substr(q + 1);
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    auto e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos) r.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
    pos = e + 2;
  }
  if (lower(r.header("expect")) == "100-continue") send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
  if (lower(r.header("transfer-encoding")) == "chunked") {
    for (;;) {
      std::size_t le;
      while ((le = buf.find("\r\n")) == std::string::npos) if (!fill()) return false;
      std::size_t size = std::stoul(buf.substr(0, le), nullptr, 16);
      buf.erase(0, le + 2);
      while (buf.size() < size + 2) if (!fill()) return false;
      r.body += buf.substr(0, size);
      buf.erase(0, size + 2);
      if (size == 0) break;
    }
    return true;
  }
  std::string cl = r.header("content-length");
  std::size_t want = cl.empty() ? 0 : std::stoul(cl);
  while (buf.size() < want) if (!fill()) return false;
  r.body = buf.substr(0, want);
  return true;
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  std::string want = lower(name);
  for (const auto& [k, v] : headers) if (lower(k) == want) return v;
  return "";
}

Answer Answer::json(int status, std::string body) {
  return bytes(status, "application/json", std::move(body));
}

Answer Answer::bytes(int status, std::string content_type, std::string body) {
  Answer a;
  a.status = status;
  a.headers.emplace_back("Content-Type", std::move(content_type));
  a.body = std::move(body);
  return a;
}

Answer Answer::text(int status, std::string body) {
  return bytes(status, "text/plain; charset=utf-8", std::move(body));
}

FakeService::FakeService() : acceptor_([this](int fd) {
  std::lock_guard<std::mutex> lk(mu_);
  open_fds_.push_back(fd);
  workers_.emplace_back([this, fd] { serve(fd); });
}) {}

FakeService::~FakeService() { stop(); }

void FakeService::stop() {
  stopping_ = true;
  acceptor_.stop();
  {
    std::lock_guard<std::mutex> lk(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
}

std::string FakeService::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

void FakeService::on(std::string path_prefix, Handler handler) {
  std::lock_guard<std::mutex> lk(mu_);
  routes_.emplace_back(std::move(path_prefix), std::move(handler));
}

void FakeService::enqueue(Answer a) {
  std::lock_guard<std::mutex> lk(mu_);
  queue_.push_back(std::move(a));
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard<std::mutex> lk(mu_);
  return requests_;
}

std::size_t FakeService::request_count() const {
  std::lock_guard<std::mutex> lk(mu_);
  return requests_.size();
}

bool FakeService::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lk(mu_);
  return cv_.wait_for(lk, limit, [&] { return requests_.size() >= n; });
}

Answer FakeService::answer_for(const RecordedRequest& r) {
  std::unique_lock<std::mutex> lk(mu_);
  requests_.push_back(r);
  cv_.notify_all();
  if (!queue_.empty()) {
    Answer a = std::move(queue_.front());
    queue_.pop_front();
    return a;
  }
  const Handler* best = nullptr;
  std::size_t best_len = 0;
  for (const auto& [prefix, h] : routes_) {
    if (r.path.compare(0, prefix.size(), prefix) == 0 && (!best || prefix.size() >= best_len)) {
      best = &h;
      best_len = prefix.size();
    }
  }
  if (!best) return Answer::json(404, "{\"error\": \"no route\"}");
  Handler h = *best;
  lk.unlock();
  return h(r);
}

void FakeService::serve(int fd) {
  RecordedRequest r;
  if (read_request(fd, r, stopping_)) {
    Answer a = answer_for(r);
    if (a.delay.count() > 0) {
      std::unique_lock<std::mutex> lk(mu_);
      cv_.wait_for(lk, a.delay, [&] { return stopping_.load(); });
    }
    if (a.stall) {
      std::unique_lock<std::mutex> lk(mu_);
      cv_.wait(lk, [&] { return stopping_.load(); });
    } else if (!a.drop && !stopping_) {
      std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " +
                        (a.reason.empty() ? phrase(a.status) : a.reason) + "\r\n";
      for (const auto& [k, v] : a.headers) out += k + ": " + v + "\r\n";
      out += "Content-Length: " + std::to_string(a.body.size()) + "\r\nConnection: close\r\n\r\n";
      if (r.method != "HEAD") out += a.body;
      send_all(fd, out);
    }
  }
  ::shutdown(fd, SHUT_WR);
  {
    std::lock_guard<std::mutex> lk(mu_);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  }
  ::close(fd);
}

}  // namespace vestaloom::testing
