// The loopback HTTP server that hands Quick Post pins to the companion browser extension:
// it holds the handoff queue and serves the current pin, the next one, and the queue's status.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/pyjson.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace vestaloom::local_server {

inline constexpr int PORT = 8722;
// How long a connection has, from its arrival, to deliver its whole request head; then it is
// closed, so a client trickling its header lines holds no serving thread.
inline constexpr std::chrono::milliseconds HEADER_TIME{5000};
// The only web origin allowed to read the answers.
inline constexpr const char* PINTEREST_ORIGIN = "https://www.pinterest.com";

using HandoffPayload = pyjson::Json;

// One server with its queue. The program uses the process's single instance through the free
// functions below; tests make their own on a free port.
class HandoffServer {
 public:
  explicit HandoffServer(int port = PORT,  // 0: any free port
                         std::chrono::milliseconds header_time = HEADER_TIME);
  ~HandoffServer();
  HandoffServer(const HandoffServer&) = delete;
  HandoffServer& operator=(const HandoffServer&) = delete;

  // Binds 127.0.0.1 and starts the serving thread on the first successful call; later calls do
  // nothing. RuntimeError (naming the port and the system's text) when the port cannot be bound.
  void start_server_once();
  void publish_handoff(HandoffPayload payload);
  void publish_batch(std::vector<HandoffPayload> payloads);
  void clear_queue();
  std::size_t queue_size() const;

  bool started() const { return started_; }
  // The port in use once started (the chosen one when constructed with 0), else the configured one.
  int port() const { return bound_port_; }

 private:
  struct Entry;
  struct Answer;
  void answer(const httplib::Request& req, httplib::Response& res);
  Answer take_answer(const std::string& target);
  bool host_allowed(const std::string& host) const;
  void replace_queue(std::vector<std::shared_ptr<Entry>> items);

  mutable std::mutex lock_;  // guards queue_ and index_
  std::vector<std::shared_ptr<Entry>> queue_;
  std::size_t index_ = 0;

  int port_;
  std::chrono::milliseconds header_time_;
  std::atomic<int> bound_port_;
  std::atomic<bool> started_{false};
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
};

// The process's server on PORT; it is never stopped and lives until the process ends.
void start_server_once();
void publish_handoff(HandoffPayload payload);
void publish_batch(std::vector<HandoffPayload> payloads);
void clear_queue();
std::size_t queue_size();
bool server_started();
int server_port();

// Tests only: replaces the process's server with a fresh, unstarted one on port (0: any free
// port), so tests can run side by side and see a server that has not started yet.
void use_server_for_testing(int port);

}  // namespace vestaloom::local_server
