// A scripted HTTP server on 127.0.0.1 that plays Gemini, OpenAI, the Worker, Pinterest or a
// sitemap host in tests: it records each request exactly as sent and answers from a script.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/loopback.h"

namespace vestaloom::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as on the request line
  std::string path;    // target before '?'
  std::string query;   // raw text after '?', without it
  HeaderList headers;  // in the order they were sent
  std::string body;
  // First header of that name, letter case ignored; "" when absent.
  std::string header(const std::string& name) const;
};

struct Answer {
  int status = 200;
  std::string reason;  // default phrase for the status when empty
  HeaderList headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // before the answer is written
  bool drop = false;                   // close the connection without answering
  bool stall = false;                  // write nothing and keep the connection open until shutdown

  static Answer json(int status, std::string body);
  static Answer bytes(int status, std::string content_type, std::string body);
  static Answer text(int status, std::string body);
};

class FakeService {
 public:
  using Handler = std::function<Answer(const RecordedRequest&)>;

  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int port() const { return acceptor_.port(); }
  std::string url() const;  // "http://127.0.0.1:PORT"

  // Requests whose path starts with prefix go to handler; the longest prefix wins.
  void on(std::string path_prefix, Handler handler);
  // Answers used in order for requests that no route takes; afterwards 404.
  void enqueue(Answer a);
  void enqueue(int status, std::string body) { enqueue(Answer::json(status, std::move(body))); }

  // Ends the service now, as its end does: no connection is taken any more, those open are
  // closed and every thread of its own has ended when this returns. For a process that exits
  // while the service is still in scope (a child of a test), which must leave no thread running.
  void stop();

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Blocks until at least n requests arrived or the time passed; returns whether they did.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const;

 private:
  void serve(int fd);
  Answer answer_for(const RecordedRequest& r);

  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::pair<std::string, Handler>> routes_;
  std::deque<Answer> queue_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  LoopbackAcceptor acceptor_;  // last: it hands connections on from its start
};

}  // namespace vestaloom::testing
