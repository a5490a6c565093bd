/*
 * Runs a HandoffServer in the test process and talks to it over real loopback sockets, so status
 * lines, headers and bodies are checked as they arrive. A request goes from get() or request()
 * through raw_exchange(), which sends the text and reads until the server closes, and then parse()
 * cuts the answer into a RawResponse. The fixture gives a test its own server on port 0, and the
 * tests publish or start before they ask for the port number. Later tests build their own server
 * to cover a taken port and a short head time, and open plain sockets to act as stalled or
 * trickling clients.
 */
#include "publish/local_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/errors.h"
#include "support/pyjson.h"
#include "testing/raw_client.h"

namespace vestaloom::local_server {
namespace {

using pyjson::Json;

// ---- a raw loopback client, so the tests see the exact bytes the server writes ----

struct RawResponse {
  int status = 0;  // 0: the server closed without answering
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Compares without regard to case, as HTTP header names require. Tests for absence use this
  // rather than header(), which gives "" both for a missing header and for an empty value.
  bool has(const std::string& name) const {
    for (auto& h : headers) {
      if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
    }
    return false;
  }
  std::string header(const std::string& name) const {
    for (auto& h : headers) {
      if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    }
    return "";
  }
};

int connect_to_server(int port) { return vestaloom::testing::connect_loopback(port, 10); }

// Splits at the first blank line. Input without one gives the default RawResponse with status 0,
// which callers read as a close without an answer.
RawResponse parse(const std::string& raw) {
  RawResponse r;
  auto end = raw.find("\r\n\r\n");
  if (raw.empty() || end == std::string::npos) return r;
  std::string head = raw.substr(0, end);
  r.body = raw.substr(end + 4);
  auto line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  // Takes the three characters after the first space: in "HTTP/1.1 204 No Content" that space is
  // at index 8, so characters 9 to 11 give 204.
  r.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
  // With no header lines the head holds no line break, so pos starts at the end and the loop below
  // is skipped.
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    auto eol = head.find("\r\n", pos);
    // The last header line lost its line break when the head was cut off, so it runs to the end of
    // the text. pos then lands two past the end, which stops the loop.
    if (eol == std::string::npos) eol = head.size();
    std::string line = head.substr(pos, eol - pos);
    auto colon = line.find(':');
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers.emplace_back(line.substr(0, colon), value);
    pos = eol + 2;
  }
  return r;
}

// Sends the bytes and reads until the server closes. (The sending side stays open: the server
// takes a half-closed connection for a gone client and writes nothing.)
RawResponse raw_exchange(int port, const std::string& bytes) {
  int fd = connect_to_server(port);
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be used
  // in a function that returns one. The early return below does that job by hand.
  EXPECT_GE(fd, 0) << "connection refused";
  if (fd < 0) return {};
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string raw;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      // A reset counts as a close: TCP may send one when a server closes with request bytes still
      // unread, as can happen with oversized requests. Other errors fail the test, and whatever
      // arrived before is still parsed.
      EXPECT_TRUE(n == 0 || errno == ECONNRESET) << "server left the connection hanging";
      break;
    }
    raw.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parse(raw);
}

std::string host_of(int port) { return "127.0.0.1:" + std::to_string(port); }

// Adds no "Connection: close", though HTTP/1.1 keeps connections open by default, so
// raw_exchange() gets its end of input only if the server closes after answering. extra_headers
// must be whole lines, each with its own line break, since the Origin header follows directly.
RawResponse request(int port, const std::string& method, const std::string& target,
                    const std::string& host, const std::string& extra_headers = "") {
  return raw_exchange(port, method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" +
                            extra_headers + "Origin: https://www.pinterest.com\r\n\r\n");
}

RawResponse get(int port, const std::string& target) {
  return request(port, "GET", target, host_of(port));
}

// Three members, so a served copy with _remaining has four. The time has a fraction of a quarter,
// which a double holds exactly.
Json pin(const std::string& title) {
  Json p = Json::object();
  p["pin_title"] = title;
  p["pin_description"] = "desc of " + title;
  p["created_at"] = 1700000000.25;
  return p;
}

// A missing header reads as "", so these comparisons fail for an absent header as well as for a
// wrong one.
void expect_cors_json(const RawResponse& r) {
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "https://www.pinterest.com");
  EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "GET, OPTIONS");
}

class ServerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port, so the tests need no fixed one.
  HandoffServer server{0};
  int port() const { return server.port(); }
};

// ---- the walk through a batch ----

TEST_F(ServerTest, WalksABatchAndNeverMovesPastTheLastPin) {
  server.publish_batch({pin("one"), pin("two"), pin("three")});

  struct Step {
    const char* target;
    const char* title;
    int remaining;
  };
  // /handoff reads the current pin without moving; /next moves first and then reads. With three
  // pins, _remaining is 3 - position - 1: 2 at "one", 1 at "two", 0 at "three", where a further
  // /next stays.
  const Step steps[] = {{"/handoff", "one", 2}, {"/handoff", "one", 2}, {"/next", "two", 1},
                        {"/next", "three", 0},  {"/next", "three", 0}};
  std::vector<std::string> bodies;
  for (const auto& s : steps) {
    RawResponse r = get(port(), s.target);
    ASSERT_EQ(r.status, 200) << s.target;
    expect_cors_json(r);
    Json body = pyjson::loads(r.body);
    EXPECT_EQ(body["pin_title"], s.title);
    EXPECT_EQ(body["_remaining"], s.remaining);
    // The served copy carries _remaining last; the queued payload keeps its own members only.
    EXPECT_EQ(std::prev(body.end()).key(), "_remaining");
    EXPECT_EQ(body.size(), 4u);
    bodies.push_back(r.body);
  }
  // Whole bodies are compared, so a repeated read must be the same byte for byte, whether it comes
  // from /handoff or from /next at the end.
  EXPECT_EQ(bodies[0], bodies[1]);
  EXPECT_EQ(bodies[3], bodies[4]);

  RawResponse status = get(port(), "/status");
  EXPECT_EQ(status.status, 200);
  expect_cors_json(status);
  EXPECT_EQ(status.body, R"({"remaining": 0, "total": 3})");
  // queue_size() counts the whole batch, not what is left: still 3 while /status reports 0
  // remaining.
  EXPECT_EQ(server.queue_size(), 3u);
}

TEST_F(ServerTest, SinglePinAndANewPublishStartsOver) {
  server.publish_batch({pin("a"), pin("b"), pin("c")});
  get(port(), "/next");
  get(port(), "/next");

  // The two /next calls left the position at index 2. The new queue has one pin, so publishing has
  // to set the position back to 0 or "solo" would be out of reach.
  server.publish_handoff(pin("solo"));
  for (const char* target : {"/handoff", "/next"}) {
    Json body = pyjson::loads(get(port(), target).body);
    EXPECT_EQ(body["pin_title"], "solo") << target;
    EXPECT_EQ(body["_remaining"], 0) << target;
  }
  EXPECT_EQ(get(port(), "/status").body, R"({"remaining": 0, "total": 1})");
}

// A payload that already has _remaining keeps that member in its place but gets the server's
// value: the 7 becomes 0 and stays ahead of "x". Members that lack it gain it at the end.
TEST_F(ServerTest, RemainingIsAddedToAnyPayloadShape) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", R"({"_remaining": 0})"},
      {R"({"x": 1})", R"({"x": 1, "_remaining": 0})"},
      {R"({"_remaining": 7, "x": [1, "é"]})", R"({"_remaining": 0, "x": [1, "\u00e9"]})"},
  };
  for (const auto& [payload, body] : cases) {
    server.publish_handoff(pyjson::loads(payload));
    // The second read shows that serving does not change the stored payload in a way that alters
    // the next answer.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(get(port(), "/handoff").body, body) << payload;
  }
}

// A started server with no pins answers 204 with an empty body, yet still sends the CORS and
// Content-Type headers. Clearing a filled queue must lead to the same state, with remaining
// reported as 0 and not as -1.
TEST_F(ServerTest, EmptyQueueAnswersNoContentWithTheCorsHeaders) {
  server.publish_batch({});  // starts the server with nothing to serve
  ASSERT_TRUE(server.started());
  for (const char* target : {"/handoff", "/next"}) {
    RawResponse r = get(port(), target);
    EXPECT_EQ(r.status, 204) << target;
    expect_cors_json(r);
    EXPECT_EQ(r.body, "");
  }

  server.publish_batch({pin("x"), pin("y")});
  server.clear_queue();
  EXPECT_EQ(server.queue_size(), 0u);
  EXPECT_EQ(get(port(), "/handoff").status, 204);
  EXPECT_EQ(get(port(), "/status").body, R"({"remaining": 0, "total": 0})");
}

// ---- routing ----

TEST_F(ServerTest, RoutesByCaseSensitivePrefixOfTheRawTarget) {
  // Two pins, so that a route which moved the position would show up in the final /status as 0
  // remaining instead of 1.
  server.publish_batch({pin("one"), pin("two")});
  const std::string host = host_of(port());
  const std::string absolute = "http://" + host + "/handoff";

  // cors covers both Access-Control headers checked below, and json the Content-Type. They differ
  // for OPTIONS, which has the first but not the second.
  struct Case {
    std::string method, target, host;
    int status;
    bool cors, json;
  };
  const std::vector<Case> cases = {
      {"GET", "/handoff?ts=1", host, 200, true, true},
      {"GET", "/handoffs", host, 200, true, true},
      {"GET", "/handoff/x", host, 200, true, true},
      {"GET", "/statusx", host, 200, true, true},
      {"GET", "/handoff", "localhost:" + std::to_string(port()), 200, true, true},
      {"GET", "/HANDOFF", host, 404, false, false},
      {"GET", "/Handoff", host, 404, false, false},
      {"GET", "/", host, 404, false, false},
      {"GET", absolute, host, 404, false, false},
      {"OPTIONS", "/handoff", host, 204, true, false},
      {"OPTIONS", "/nothing/here", host, 204, true, false},
      {"POST", "/handoff", host, 501, false, false},
      {"HEAD", "/handoff", host, 501, false, false},
      {"PUT", "/status", host, 501, false, false},
      // Anything but our own address and port is refused, whatever the path.
      {"GET", "/handoff", "evil.example:" + std::to_string(port()), 403, false, false},
      {"GET", "/status", "127.0.0.1", 403, false, false},
      {"GET", "/status", "127.0.0.1:1", 403, false, false},
      {"OPTIONS", "/handoff", "evil.example", 403, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " Host " + c.host);
    RawResponse r = request(port(), c.method, c.target, c.host);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.has("Access-Control-Allow-Origin"), c.cors);
    EXPECT_EQ(r.has("Access-Control-Allow-Methods"), c.cors);
    if (c.json) {
      EXPECT_EQ(r.header("Content-Type"), "application/json");
    } else if (c.status != 501) {
      EXPECT_FALSE(r.has("Content-Type"));
      EXPECT_EQ(r.body, "");
    }
  }
  // No route moved the position.
  EXPECT_EQ(get(port(), "/status").body, R"({"remaining": 1, "total": 2})");
}

// HTTP/1.0 permits a request without Host, so the first case is well formed and must still get
// 403. In the second the first Host is right and the other is not, so checking just the first one
// found would let it through.
TEST_F(ServerTest, RequestWithoutHostIsRefused) {
  server.publish_handoff(pin("one"));
  EXPECT_EQ(raw_exchange(port(), "GET /handoff HTTP/1.0\r\n\r\n").status, 403);
  std::string twice = "GET /handoff HTTP/1.1\r\nHost: " + host_of(port()) +
                      "\r\nHost: evil.example\r\n\r\n";
  EXPECT_EQ(raw_exchange(port(), twice).status, 403);
}

// ---- the JSON text on the wire ----

TEST_F(ServerTest, BodyIsAsciiJsonInPythonsCompactForm) {
  Json p = Json::object();
  p["pin_title"] = "Café";
  p["pin_description"] = "smile \xF0\x9F\x98\x80 \"q\" back\\slash\nline\ttab\x01\x7f/";
  p["link"] = "https://example.com/a?b=1";
  p["created_at"] = 1712345678.123456;
  server.publish_handoff(p);

  // A browser offers compression; the answer must stay the plain text all the same.
  RawResponse r = request(port(), "GET", "/handoff", host_of(port()),
                          "Accept-Encoding: gzip, deflate, br\r\n");
  ASSERT_EQ(r.status, 200);
  EXPECT_FALSE(r.has("Content-Encoding"));
  EXPECT_EQ(r.body,
            R"({"pin_title": "Caf\u00e9", )"
            R"("pin_description": "smile \ud83d\ude00 \"q\" back\\slash\nline\ttab\u0001\u007f/", )"
            R"("link": "https://example.com/a?b=1", "created_at": 1712345678.123456, )"
            R"("_remaining": 0})");
  for (unsigned char c : r.body) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << int(c);
  // The digits written must be enough to read back the very same double, hence an exact
  // comparison.
  EXPECT_EQ(pyjson::loads(r.body)["created_at"].get<double>(), 1712345678.123456);
}

// ---- starting ----

struct Blocker {
  int fd = -1;
  int port = 0;
  explicit Blocker(bool reuse_port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (reuse_port) setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  }
  // Returns 0 or the errno of the failed call, so a test can compare it with EADDRINUSE. With p =
  // 0 the system picks the port, which is why the real number is read back through getsockname().
  int bind_to(int p) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(p));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return errno;
    if (::listen(fd, 4) != 0) return errno;
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return 0;
  }
  ~Blocker() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(ServerStart, TakenPortGivesTheMessageAndALaterTryWorks) {
  // The blocker sets SO_REUSEPORT, which lets two sockets share a port when both ask for it. A
  // server that set it too could start here instead of failing. The pointer lets the test free the
  // port midway.
  auto blocker = std::make_unique<Blocker>(true);
  ASSERT_EQ(blocker->bind_to(0), 0);
  const int taken = blocker->port;

  HandoffServer server(taken);
  try {
    server.publish_handoff(pin("one"));
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.kind(), "RuntimeError");
    EXPECT_EQ(std::string(e.what()),
              "Could not start the local handoff server on port " + std::to_string(taken) +
                  " ([Errno 98] Address already in use). This usually means another Vestaloom "
                  "window is already open — close other copies of the app and try again.");
  }
  // A failed start must leave no trace: had the pin stayed queued, the count would already be 1
  // before the retry.
  EXPECT_FALSE(server.started());
  EXPECT_EQ(server.queue_size(), 0u);

  blocker.reset();
  // The same object is used again, so a failed start must not stop it from binding once the port
  // is free.
  server.publish_handoff(pin("one"));
  EXPECT_TRUE(server.started());
  EXPECT_EQ(server.port(), taken);
  EXPECT_EQ(get(taken, "/status").body, R"({"remaining": 0, "total": 1})");
  server.start_server_once();  // a second start does nothing
  EXPECT_EQ(server.queue_size(), 1u);
}

// Tries a plain socket and one with SO_REUSEPORT; the second could share the port only if the
// server had set that option as well.
TEST(ServerStart, NoOtherSocketCanShareThePort) {
  HandoffServer server(0);
  server.start_server_once();
  for (bool reuse_port : {false, true}) {
    Blocker other(reuse_port);
    EXPECT_EQ(other.bind_to(server.port()), EADDRINUSE) << "SO_REUSEPORT " << reuse_port;
  }
}

// ---- misbehaving clients ----

TEST_F(ServerTest, StalledClientsBlockNeitherTheQueueNorOtherClients) {
  // At 16 MiB the answer is meant to exceed what the socket buffers take in, so writing it to a
  // client that does not read will stall.
  Json big = pin("big");
  big["image_data_url"] = std::string(16 * 1024 * 1024, 'A');
  server.publish_handoff(big);

  // One says nothing, one stops mid-request, one asks for the big pin and never reads it.
  std::vector<int> stalled;
  stalled.push_back(connect_to_server(port()));
  stalled.push_back(connect_to_server(port()));
  std::string partial = "GET /handoff HTTP/1.1\r\nHost: " + host_of(port()) + "\r\n";
  ::send(stalled.back(), partial.data(), partial.size(), MSG_NOSIGNAL);
  stalled.push_back(connect_to_server(port()));
  int rcvbuf = 4096;
  setsockopt(stalled.back(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  std::string full = partial + "\r\n";
  ::send(stalled.back(), full.data(), full.size(), MSG_NOSIGNAL);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the server start writing

  // Keeps the slowest of 20 calls. A lock held while the server writes to the stalled client would
  // push one of them past 50 ms.
  auto worst = std::chrono::nanoseconds::zero();
  for (int i = 0; i < 20; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(server.queue_size(), 1u);
    worst = std::max(worst, std::chrono::steady_clock::now() - t0);
  }
  EXPECT_LT(worst, std::chrono::milliseconds(50));
  EXPECT_EQ(get(port(), "/status").body, R"({"remaining": 0, "total": 1})");

  auto t0 = std::chrono::steady_clock::now();
  // Replaces the queue while the big pin may still be on its way out, so publishing must not wait
  // for that write to end.
  server.publish_handoff(pin("small"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
  for (int fd : stalled) ::close(fd);
}

TEST_F(ServerTest, MalformedAndOversizedRequestsLeaveItAnswering) {
  server.publish_handoff(pin("one"));
  const std::string host = "Host: " + host_of(port()) + "\r\n";
  const std::vector<std::string> junk = {
      "",  // connects and hangs up at once
      "\r\n\r\n",
      "GARBAGE\r\n\r\n",
      "GET\r\n\r\n",
      "GET /handoff HTTP/9.9\r\n" + host + "\r\n",
      "BREW /handoff HTTP/1.1\r\n" + host + "\r\n",
      std::string("\x00\xff\x16\x03\x01\x02", 6) + "\r\n\r\n",
      "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
      "GET /handoff HTTP/1.1\r\n" + host + "X-Big: " + std::string(20000, 'b') + "\r\n\r\n",
  };
  // Nine inputs over 200 rounds: each is sent at least 22 times, enough to show up a server that
  // loses a thread or a connection per bad request.
  for (int i = 0; i < 200; ++i) {
    const std::string& bytes = junk[static_cast<std::size_t>(i) % junk.size()];
    // raw_exchange() would wait for the server to close, so this case hangs up by itself.
    if (bytes.empty()) {
      ::close(connect_to_server(port()));
      continue;
    }
    RawResponse r = raw_exchange(port(), bytes);
    // Either an error answer or a plain close; never a pin, never a hang.
    EXPECT_TRUE(r.status == 0 || r.status >= 400) << i << ": " << r.status;
  }
  RawResponse ok = get(port(), "/handoff");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(pyjson::loads(ok.body)["pin_title"], "one");
}

// Clients that send their head a line at a time and never finish it, more of them than there
// are serving threads: each is closed once its head time is up, and the extension's /status
// is answered meanwhile.
TEST(ServerHeadTime, TricklingClientsAreClosedAndStatusStillAnswers) {
  using namespace std::chrono;
  const auto head_time = milliseconds(800);
  HandoffServer server(0, head_time);
  server.publish_handoff(pin("one"));
  const int port = server.port();
  constexpr std::size_t kTricklers = 40;
  struct Trickler {
    int fd = -1;
    steady_clock::time_point connected;
    // Stays at max when the server has not given up within the 10 seconds the thread runs, which
    // makes the upper bound below fail.
    milliseconds held = milliseconds::max();
  };
  std::vector<Trickler> tricklers(kTricklers);
  for (auto& t : tricklers) {  // paced, so the library's short listen backlog never overflows
    std::this_thread::sleep_for(milliseconds(10));
    t.fd = connect_to_server(port);
    t.connected = steady_clock::now();
    ASSERT_GE(t.fd, 0);
  }
  std::vector<std::thread> threads;
  for (auto& t : tricklers) {
    // Holds a reference into the vector, so tricklers must not grow or go away before the threads
    // are joined.
    threads.emplace_back([&t, port] {
      std::string line = "GET /status HTTP/1.1\r\nHost: " + host_of(port) + "\r\n";
      while (steady_clock::now() - t.connected < seconds(10)) {
        ::send(t.fd, line.data(), line.size(), MSG_NOSIGNAL);
        // The blank line that ends a head is never sent. A new line goes out about every 50 ms, so
        // a timeout that restarts with each read would not fire; the limit has to cover the head
        // as a whole.
        line = "X-Slow: 1\r\n";
        std::this_thread::sleep_for(milliseconds(50));
        char byte;
        // Looks without waiting: EAGAIN means the connection is open and silent, 0 means closed,
        // and a byte means the server has begun to answer. The last two and other errors all end
        // the hold.
        ssize_t n = ::recv(t.fd, &byte, 1, MSG_DONTWAIT);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {  // given up on or closed
          t.held = duration_cast<milliseconds>(steady_clock::now() - t.connected);
          break;
        }
      }
      ::close(t.fd);
    });
  }
  std::this_thread::sleep_for(milliseconds(200));
  const auto t0 = steady_clock::now();
  RawResponse status = get(port, "/status");
  const auto waited = steady_clock::now() - t0;
  EXPECT_EQ(status.body, R"({"remaining": 0, "total": 1})");
  EXPECT_LT(waited, head_time + milliseconds(500));
  // Joining comes before held is read, as the threads write it.
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < kTricklers; ++i) {
    // With a head time of 800 ms the hold must last from 700 up to 2800 ms. The lower slack allows
    // for the client's clock starting after connect returns, when the server's may already be
    // running.
    EXPECT_GE(tricklers[i].held, head_time - milliseconds(100)) << i;
    EXPECT_LT(tricklers[i].held, head_time + seconds(2)) << i;
  }
  EXPECT_EQ(get(port, "/status").status, 200);
}

}  // namespace
}  // namespace vestaloom::local_server
