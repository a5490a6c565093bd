#include "pinterest/oauth_pinterest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "net/http_client.h"
#include "support/base64.h"
#include "testing/fake_service.h"
#include "testing/raw_client.h"

namespace vestaloom::oauth_pinterest {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using vestaloom::testing::Answer;
using vestaloom::testing::FakeService;

// --- a raw loopback client, so the tests send exactly the bytes a browser would ---

// Sends raw request bytes and returns the whole answer (the server closes after it).
std::string send_raw(int port, const std::string& raw) {
  int fd = testing::connect_loopback(port);
  if (fd < 0) return "<no connection>";
  ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
  std::string out = testing::read_all(fd);
  ::close(fd);
  return out;
}

std::string get(int port, const std::string& target) {
  return send_raw(port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
}

const std::string kSuccess = "<h2>Pinterest connected. You can close this tab and return to Vestaloom.</h2>";
const std::string kFailure = "<h2>Pinterest connection failed. You can close this tab and try again.</h2>";

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

std::string query_of(const std::string& url, const std::string& key) {
  for (auto& [k, v] : net::parse_qsl(url.substr(url.find('?') + 1)))
    if (k == key) return v;
  return "";
}

// A port nobody listens on right now.
int free_port() { return CallbackServer(0).port(); }

// ------------------------------------------------------------------------------------------

TEST(AuthorizationAddress, FormEncodesFivePairsInOrder) {
  EXPECT_EQ(authorization_url("my app&co é", redirect_uri(8721), "St4te-_x"),
            "https://www.pinterest.com/oauth/?response_type=code&client_id=my+app%26co+%C3%A9"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A8721%2Fcallback"
            "&scope=boards%3Aread%2Cpins%3Aread%2Cpins%3Awrite%2Cuser_accounts%3Aread&state=St4te-_x");
}

TEST(AuthorizationAddress, StateIsTwentyTwoUrlSafeCharactersAndNewEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string s = new_state();
    ASSERT_EQ(s.size(), 22u);
    EXPECT_EQ(s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos) << s;
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(PortSetting, OnlyWholeNumbersInRangeAreUsed) {
  EXPECT_EQ(port_number(8721), 8721);
  EXPECT_EQ(port_number(1), 1);
  EXPECT_EQ(port_number(65535), 65535);
  for (const Json& bad : {Json("8721"), Json(0), Json(70000), Json(-1), Json(8721.0), Json(true), Json(nullptr)}) {
    try {
      port_number(bad);
      ADD_FAILURE() << "accepted " << bad.dump();
    } catch (const ValueError& e) {
      EXPECT_THAT(e.what(), HasSubstr("from 1 to 65535")) << bad.dump();
    }
  }
}

TEST(PortSetting, TakenPortFailsWithTheReason) {
  CallbackServer holder(0);
  try {
    CallbackServer second(holder.port());
    ADD_FAILURE() << "bound a taken port";
  } catch (const OSError& e) {
    EXPECT_THAT(e.what(), HasSubstr("port " + std::to_string(holder.port())));
    EXPECT_THAT(e.what(), HasSubstr("Address already in use"));
  }
}

// --- the callback server on its own ---

struct Served {
  CallbackResult result;
  std::vector<std::string> answers;
};

// Runs the server and the given client steps against it.
Served serve(const std::vector<std::string>& targets, std::chrono::milliseconds limit = 5s,
             std::chrono::milliseconds read_limit = 5s) {
  CallbackServer server(0);
  int port = server.port();
  Served out;
  std::thread client([&] {
    for (auto& t : targets) out.answers.push_back(get(port, t));
  });
  out.result = server.wait("good", limit, read_limit);
  client.join();
  return out;
}

TEST(CallbackServer, AnswersOneCallbackAndDecidesThePageByState) {
  struct Case {
    std::string target;
    std::optional<std::string> code, state, error;
    std::string page;
  } cases[] = {
      {"/callback?code=abc&state=good", "abc", "good", {}, kSuccess},
      {"/callback?code=abc&state=evil", "abc", "evil", {}, kFailure},
      {"/callback?code=abc", "abc", {}, {}, kFailure},
      {"/callback?error=access_denied&state=good", {}, {}, "access_denied", kFailure},
      {"/callback?error=x&code=c%20d&state=good&code=second", "c d", "good", {}, kSuccess},
      {"/callback?code=&state=good", {}, {}, "unknown_error", kFailure},
      {"/callback", {}, {}, "unknown_error", kFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Served s = serve({c.target});
    ASSERT_EQ(s.answers.size(), 1u);
    EXPECT_EQ(s.answers[0], "HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\n" + c.page);
    EXPECT_EQ(s.result.code, c.code);
    EXPECT_EQ(s.result.state, c.state);
    EXPECT_EQ(s.result.error, c.error);
  }
}

TEST(CallbackServer, StrayRequestsAreAnsweredAndTheWaitGoesOn) {
  CallbackServer server(0);
  int port = server.port();
  std::vector<std::string> answers;
  std::thread client([&] {
    answers.push_back(get(port, "/favicon.ico?code=stolen"));
    answers.push_back(send_raw(port, "POST /callback?code=x&state=good HTTP/1.1\r\nContent-Length: 0\r\n\r\n"));
    answers.push_back(send_raw(port, "nonsense\r\n\r\n"));
    answers.push_back(get(port, "/callback?code=real&state=good"));
  });
  CallbackResult r = server.wait("good", 5s);
  client.join();
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(status_line(answers[0]), "HTTP/1.0 404 Not Found");
  EXPECT_EQ(status_line(answers[1]), "HTTP/1.0 501 Not Implemented");
  EXPECT_EQ(status_line(answers[2]), "HTTP/1.0 400 Bad Request");
  EXPECT_THAT(answers[3], HasSubstr(kSuccess));
  EXPECT_EQ(r.code, "real");
}

TEST(CallbackServer, SilentConnectionIsDroppedAndDoesNotBlockTheCallback) {
  CallbackServer server(0);
  int port = server.port();
  std::string silent_saw = "<unset>", answer;
  std::thread client([&] {
    int silent = testing::connect_loopback(port);
    // A second connection arrives while the first says nothing.
    answer = get(port, "/callback?code=c&state=good");
    silent_saw = testing::read_all(silent);
    ::close(silent);
  });
  CallbackResult r = server.wait("good", 10s, 10s);
  client.join();
  EXPECT_EQ(r.code, "c");
  EXPECT_THAT(answer, HasSubstr(kSuccess));
  EXPECT_EQ(silent_saw, "");  // closed with the server, never answered

  // Alone, a silent connection is closed after its read limit while the wait continues.
  CallbackServer lone(0);
  std::string lone_saw = "<unset>";
  std::thread idle([&] {
    int fd = testing::connect_loopback(lone.port());
    lone_saw = testing::read_all(fd);  // returns once the server closes it
    ::close(fd);
    get(lone.port(), "/callback?error=after_silence");
  });
  CallbackResult r2 = lone.wait("good", 20s, 100ms);
  idle.join();
  EXPECT_EQ(lone_saw, "");
  EXPECT_EQ(r2.error, "after_silence");
}

TEST(CallbackServer, NothingWithinTheLimitGivesAnEmptyResultAndFreesThePort) {
  int port = 0;
  {
    CallbackServer server(0);
    port = server.port();
    CallbackResult r = server.wait("good", 150ms);
    EXPECT_FALSE(r.code || r.state || r.error);
  }
  EXPECT_EQ(testing::connect_loopback(port), -1);
}

// As Python's unquote: an invalid UTF-8 sequence is one U+FFFD, a raw byte is Latin-1.
TEST(CallbackServer, EscapesDecodeAsPythonDoes) {
  const std::pair<std::string, std::string> cases[] = {
      {"%FF%FE", "\uFFFD\uFFFD"},
      {"%E2%82%AC+%e2%82", "\u20AC \uFFFD"},
      {"a%E2b%ED%A0%80", "a\uFFFDb\uFFFD\uFFFD\uFFFD"},
      {"access_denied%20by+user%2B", "access_denied by user+"},
      {"%zz%4", "%zz%4"},
      {"caf\xE9", "caf\u00E9"},
  };
  for (const auto& [raw, decoded] : cases) {
    Served s = serve({"/callback?error=" + raw});
    EXPECT_EQ(s.result.error, decoded) << raw;
  }
  Served s = serve({"/callback?c%6Fde=%C3%A9t%C3&state=good"});
  EXPECT_EQ(s.result.code, "\u00E9t\uFFFD");
}

TEST(CallbackServer, PeerErrorIsCutToAReadableLength) {
  Served s = serve({"/callback?error=" + std::string(5000, 'e')});
  ASSERT_TRUE(s.result.error);
  EXPECT_EQ(s.result.error->size(), 200u);
}

// --- Pinterest's REST interface, played by a fake ---

class PinterestApi : public ::testing::Test {
 protected:
  void SetUp() override { net::set_host_override("api.pinterest.com", api.url()); }
  void TearDown() override { net::clear_host_overrides(); }
  FakeService api;
};

std::vector<std::string> header_names(const vestaloom::testing::RecordedRequest& r) {
  std::vector<std::string> names;
  for (auto& [k, v] : r.headers)
    if (k == "Authorization" || k == "Content-Type") names.push_back(k);
  return names;
}

TEST_F(PinterestApi, ExchangeSendsBasicAuthAndFormBody) {
  api.enqueue(200, R"({"access_token":"AT","refresh_token":"RT","expires_in":3600})");
  Json tokens = exchange_code("the code", "cli:ent", "s3cr&t", redirect_uri(8721));
  EXPECT_EQ(tokens["access_token"], "AT");
  EXPECT_EQ(tokens["refresh_token"], "RT");
  auto r = api.requests().at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v5/oauth/token");
  EXPECT_EQ(r.header("Authorization"), "Basic " + base64::encode("cli:ent:s3cr&t"));
  EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(header_names(r), (std::vector<std::string>{"Authorization", "Content-Type"}));
  EXPECT_EQ(r.body, "grant_type=authorization_code&code=the+code&redirect_uri=http%3A%2F%2Flocalhost%3A8721%2Fcallback");
}

TEST_F(PinterestApi, ExchangeFailuresNameTheProblemButNoSecret) {
  api.enqueue(400, R"({"code":1,"message":"Invalid code s3cr3t"})");
  try {
    exchange_code("CODE123", "id", "SECRET456", redirect_uri(8721));
    ADD_FAILURE();
  } catch (const HTTPError& e) {
    EXPECT_STREQ(e.what(), "400 Client Error: Bad Request for url: https://api.pinterest.com/v5/oauth/token");
  }
  api.enqueue(Answer::text(200, "<html>maintenance</html>"));
  EXPECT_THROW(exchange_code("c", "id", "s", redirect_uri(8721)), JSONDecodeError);
  Answer stall;
  stall.stall = true;
  api.enqueue(stall);
  EXPECT_THROW(exchange_code("c", "id", "s", redirect_uri(8721), 0.3), Timeout);
  EXPECT_EQ(api.request_count(), 3u);  // no retry
}

TEST_F(PinterestApi, RefreshBoardsAndPinsSendTheirForms) {
  api.enqueue(200, R"({"access_token":"new"})");
  EXPECT_EQ(refresh_access_token("RT", "id", "sec")["access_token"], "new");
  api.enqueue(200, R"({"items":[{"id":"b1"}],"bookmark":"next"})");
  api.enqueue(200, R"({"bookmark":null})");
  EXPECT_EQ(list_boards("AT"), Json::parse(R"([{"id":"b1"}])"));
  EXPECT_EQ(list_boards("AT"), Json::array());
  auto reqs = api.requests();
  EXPECT_EQ(reqs[0].body, "grant_type=refresh_token&refresh_token=RT");
  EXPECT_EQ(reqs[0].header("Authorization"), "Basic " + base64::encode("id:sec"));
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].path, "/v5/boards");
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer AT");
}

TEST_F(PinterestApi, CreatePinPrefersTheImageAddress) {
  struct Case {
    std::optional<std::string> url, data;
    std::string media;
  } cases[] = {
      {"https://x/i.png", "QUJD", R"({"source_type":"image_url","url":"https://x/i.png"})"},
      {"", "QUJD", R"({"source_type":"image_base64","content_type":"image/png","data":"QUJD"})"},
      {{}, {}, R"({"source_type":"image_base64","content_type":"image/png","data":null})"},
  };
  for (const auto& c : cases) {
    api.enqueue(201, R"({"id":"p1"})");
    EXPECT_EQ(create_pin("AT", "b1", "T", "D", "A", c.url, c.data)["id"], "p1");
    auto r = api.requests().back();
    EXPECT_EQ(r.path, "/v5/pins");
    EXPECT_EQ(header_names(r), (std::vector<std::string>{"Authorization", "Content-Type"}));
    EXPECT_EQ(r.body, R"({"board_id": "b1", "title": "T", "description": "D", "alt_text": "A", "media_source": )" +
                          pyjson::dumps(Json::parse(c.media)) + "}");
  }
}

// --- the whole connect, with a scripted browser ---

// Plays the user's browser: after Pinterest's page is "opened" it sends the scripted requests to
// the redirect address, with the real state unless told otherwise.
class ScriptedBrowser : public Browser {
 public:
  // Each step is a query for /callback ("{state}" is replaced) or a full target starting "/".
  explicit ScriptedBrowser(std::vector<std::string> steps) : steps_(std::move(steps)) {}
  ~ScriptedBrowser() override {
    if (worker_.joinable()) worker_.join();
  }
  void open(const std::string& url) override {
    opened_ = url;
    std::string redirect = query_of(url, "redirect_uri"), state = query_of(url, "state");
    int port = std::stoi(redirect.substr(redirect.rfind(':') + 1));
    int probe = testing::connect_loopback(port);
    bound_at_open_ = probe >= 0;
    if (probe >= 0) ::close(probe);
    worker_ = std::thread([this, port, state] {
      for (auto step : steps_) {
        if (auto at = step.find("{state}"); at != std::string::npos) step.replace(at, 7, state);
        std::string answer = get(port, step);
        std::lock_guard lk(mu_);
        pages_.push_back(answer);
      }
    });
  }
  void finish() {
    if (worker_.joinable()) worker_.join();
  }
  std::string opened_;
  bool bound_at_open_ = false;
  std::vector<std::string> pages_;

 private:
  std::vector<std::string> steps_;
  std::thread worker_;
  std::mutex mu_;
};

struct Outcome {
  int calls = 0;
  std::optional<Json> tokens;
  std::optional<std::string> error;
};

class Connect : public PinterestApi {
 protected:
  Outcome run(std::shared_ptr<ScriptedBrowser> browser, Json port = Json(),
              std::chrono::milliseconds limit = 10s) {
    if (port.is_null()) port = free_port();
    Outcome out;
    ConnectOptions opts{.browser = browser, .wait_limit = limit, .read_limit = 2s, .http_timeout = 5};
    run_connect("client id", "client secret", port, [&](const auto& t, const auto& e) {
      ++out.calls;
      out.tokens = t;
      out.error = e;
    }, opts);
    browser->finish();
    return out;
  }
};

TEST_F(Connect, CallbackWithStateExchangesTheCode) {
  api.enqueue(200, R"({"access_token":"AT","refresh_token":"RT"})");
  auto browser = std::make_shared<ScriptedBrowser>(std::vector<std::string>{"/favicon.ico", "/callback?code=C0DE&state={state}"});
  int port = free_port();
  Outcome o = run(browser, port);
  EXPECT_EQ(o.calls, 1);
  EXPECT_EQ(o.error, std::nullopt);
  ASSERT_TRUE(o.tokens);
  EXPECT_EQ((*o.tokens)["refresh_token"], "RT");
  EXPECT_EQ(query_of(browser->opened_, "redirect_uri"), redirect_uri(port));
  EXPECT_TRUE(browser->bound_at_open_);
  ASSERT_EQ(browser->pages_.size(), 2u);
  EXPECT_THAT(browser->pages_[1], HasSubstr(kSuccess));
  EXPECT_THAT(api.requests().at(0).body, HasSubstr("code=C0DE&redirect_uri=" + net::quote_plus(redirect_uri(port))));
}

TEST_F(Connect, FailuresReportOneTextAndExchangeNothing) {
  struct Case {
    std::vector<std::string> steps;
    std::string error;
  } cases[] = {
      {{"/callback?code=C&state=forged"}, "state_mismatch_possible_csrf"},
      {{"/callback?code=C"}, "state_mismatch_possible_csrf"},
      {{"/callback?error=access_denied&state={state}"}, "access_denied"},
      {{"/callback?state={state}"}, "unknown_error"},
      {{}, "timed_out_waiting_for_pinterest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto browser = std::make_shared<ScriptedBrowser>(c.steps);
    Outcome o = run(browser, Json(), c.steps.empty() ? 200ms : 10s);
    EXPECT_EQ(o.calls, 1);
    EXPECT_FALSE(o.tokens);
    EXPECT_EQ(o.error, c.error);
    for (auto& page : browser->pages_) EXPECT_THAT(page, HasSubstr(kFailure));
  }
  EXPECT_EQ(api.request_count(), 0u);
}

TEST_F(Connect, TokenAnswerWithoutAccessTokenIsAFailure) {
  api.enqueue(200, R"({"refresh_token":"RT"})");
  Outcome o = run(std::make_shared<ScriptedBrowser>(std::vector<std::string>{"/callback?code=C&state={state}"}));
  EXPECT_EQ(o.calls, 1);
  EXPECT_FALSE(o.tokens);
  EXPECT_THAT(o.error.value_or(""), HasSubstr("no access token"));
}

TEST_F(Connect, ExchangeErrorTextCarriesNoSecret) {
  api.enqueue(401, R"({"message":"bad"})");
  Outcome o = run(std::make_shared<ScriptedBrowser>(std::vector<std::string>{"/callback?code=C0DE&state={state}"}));
  ASSERT_TRUE(o.error);
  EXPECT_THAT(*o.error, HasSubstr("401 Client Error"));
  EXPECT_THAT(*o.error, Not(HasSubstr("client secret")));
  EXPECT_THAT(*o.error, Not(HasSubstr("C0DE")));
}

TEST_F(Connect, UnusablePortFailsBeforeTheBrowserOpens) {
  CallbackServer holder(0);
  for (const Json& port : {Json(holder.port()), Json(std::to_string(holder.port())), Json(0), Json(70000)}) {
    SCOPED_TRACE(port.dump());
    auto browser = std::make_shared<ScriptedBrowser>(std::vector<std::string>{});
    Outcome o = run(browser, port);
    EXPECT_EQ(o.calls, 1);
    EXPECT_FALSE(o.error.value_or("").empty());
    EXPECT_EQ(browser->opened_, "");
  }
}

TEST_F(Connect, ThrowingCompletionIsReportedOnceMore) {
  api.enqueue(200, R"({"access_token":"AT"})");
  auto browser = std::make_shared<ScriptedBrowser>(std::vector<std::string>{"/callback?code=C&state={state}"});
  std::vector<std::optional<std::string>> errors;
  ConnectOptions opts{.browser = browser, .wait_limit = 10s};
  run_connect("id", "secret", free_port(), [&](const auto& tokens, const auto& error) {
    errors.push_back(error);
    if (tokens) throw OSError("[Errno 28] No space left on device: config.json");
  }, opts);
  browser->finish();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], std::nullopt);
  EXPECT_EQ(errors[1], "[Errno 28] No space left on device: config.json");
}

TEST_F(Connect, RunsOnItsOwnThreadAndReportsThroughTheCallback) {
  api.enqueue(200, R"({"access_token":"AT"})");
  auto browser = std::make_shared<ScriptedBrowser>(std::vector<std::string>{"/callback?code=C&state={state}"});
  std::promise<std::pair<std::thread::id, std::optional<Json>>> done;
  connect_pinterest("id", "secret", free_port(), [&](const auto& tokens, const auto&) {
    done.set_value({std::this_thread::get_id(), tokens});
  }, {.browser = browser, .wait_limit = 10s});
  auto fut = done.get_future();
  ASSERT_EQ(fut.wait_for(20s), std::future_status::ready);
  auto [thread, tokens] = fut.get();
  EXPECT_NE(thread, std::this_thread::get_id());
  ASSERT_TRUE(tokens);
  EXPECT_EQ((*tokens)["access_token"], "AT");
  browser->finish();
}

}  // namespace
}  // namespace vestaloom::oauth_pinterest
