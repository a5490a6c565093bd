#include "image/cf_worker_pool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "image/image_gen.h"
#include "support/clock.h"
#include "support/files.h"
#include "support/pyjson.h"
#include "testing/fixed_clock.h"
#include "testing/temp_home.h"

namespace vestaloom::cf_worker_pool {
namespace {

using image_gen::ImageGenError;
using image_gen::QuotaExhaustedError;
using pyjson::Json;

using testing::FixedClock;

class PoolTest : public testing::TempHomeTest {
 protected:
  void TearDown() override { clock::set_clock(nullptr); }
  static Json two_workers() {
    return Json{{"cloudflare_worker_url", "https://w1.example"},
                {"cloudflare_worker_secret", "s1"},
                {"cloudflare_workers_extra", Json::array({Json{{"label", ""}, {"url", "https://w2.example"}, {"secret", "s2"}}})}};
  }
};

TEST_F(PoolTest, ListWorkersLabelsAndSkips) {
  Json cfg = {{"cloudflare_worker_url", " https://w1 "},
              {"cloudflare_worker_secret", "   "},
              {"cloudflare_workers_extra",
               Json::array({Json{{"label", "  "}, {"url", "https://a"}, {"secret", " sa "}}, 5,
                            Json{{"url", "https://half"}}, Json{{"label", " Mine "}, {"url", "https://b"}, {"secret", "sb"}},
                            Json{{"url", "https://c"}, {"secret", "sc"}}})}};
  std::vector<WorkerEntry> want = {{"Worker 2", "https://a", "sa"}, {"Mine", "https://b", "sb"}, {"Worker 6", "https://c", "sc"}};
  EXPECT_EQ(list_workers(cfg), want);

  Json many = {{"cloudflare_worker_url", "https://w1"}, {"cloudflare_worker_secret", "s"}, {"cloudflare_workers_extra", Json::array()}};
  for (int i = 0; i < 12; ++i) many["cloudflare_workers_extra"].push_back({{"url", "https://x" + std::to_string(i)}, {"secret", "s"}});
  EXPECT_EQ(list_workers(many).size(), 10u);
  // A hand-edited Worker 1 that is not text counts as unset instead of failing every request.
  EXPECT_TRUE(list_workers(Json{{"cloudflare_worker_url", 5}, {"cloudflare_worker_secret", "s"}}).empty());
}

TEST_F(PoolTest, QuotaOnWorkerOneFailsOverAndMarksUntilUtcMidnight) {
  setenv("TZ", "America/Los_Angeles", 1);
  tzset();
  FixedClock at(1767225599.0 - 3600);  // 2025-12-31 23:00:00 UTC
  clock::set_clock(&at);
  std::vector<std::string> logs;
  std::vector<std::string> called;
  auto call = [&](const std::string& url, const std::string& secret) -> std::string {
    called.push_back(url + "|" + secret);
    if (url == "https://w1.example") throw QuotaExhaustedError("spent");
    return "BYTES";
  };
  EXPECT_EQ(generate_image_with_failover(two_workers(), call, [&](const std::string& l) { logs.push_back(l); }), "BYTES");
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(called, (std::vector<std::string>{"https://w1.example|s1", "https://w2.example|s2"}));
  EXPECT_EQ(logs, (std::vector<std::string>{
                      "    Worker 1 hit its daily quota; switching to the next configured Worker (1 more available)...",
                      "    (switched to Worker 2 after an earlier Worker ran out of quota)"}));
  EXPECT_EQ(testing::read_file(STATE_PATH()), "{\"https://w1.example\": 1767225600.0}");
  EXPECT_EQ(available_workers(two_workers()).size(), 1u);
}

TEST_F(PoolTest, OtherErrorsStopTheFailoverAndWriteNothing) {
  int calls = 0;
  auto call = [&](const std::string&, const std::string&) -> std::string {
    ++calls;
    throw ImageGenError("Worker returned HTTP 401: nope");
  };
  EXPECT_THROW(generate_image_with_failover(two_workers(), call), ImageGenError);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(std::filesystem::exists(STATE_PATH()));
}

TEST_F(PoolTest, AllExhaustedAtStartAndNoneConfigured) {
  mark_exhausted("https://w1.example");
  mark_exhausted("https://w2.example");
  auto never = [](const std::string&, const std::string&) -> std::string { ADD_FAILURE(); return ""; };
  try {
    generate_image_with_failover(two_workers(), never);
    ADD_FAILURE();
  } catch (const QuotaExhaustedError& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 68), "All 2 configured Cloudflare Worker(s) have used up today's daily Wor");
  }
  try {
    generate_image_with_failover(Json::object(), never);
    ADD_FAILURE();
  } catch (const QuotaExhaustedError&) {
    ADD_FAILURE() << "no Worker configured is not a quota error";
  } catch (const ImageGenError& e) {
    EXPECT_STREQ(e.what(), "No Cloudflare Worker URL/secret configured. Use Settings > Set up Cloudflare Worker.");
  }
}

TEST_F(PoolTest, DuplicateAddressIsTriedTwiceThenLeftOut) {
  Json cfg = {{"cloudflare_worker_url", "https://same"}, {"cloudflare_worker_secret", "a"},
              {"cloudflare_workers_extra", Json::array({Json{{"url", "https://same"}, {"secret", "b"}}})}};
  int calls = 0;
  auto call = [&](const std::string&, const std::string&) -> std::string {
    ++calls;
    throw QuotaExhaustedError("spent");
  };
  std::vector<std::string> logs;
  try {
    generate_image_with_failover(cfg, call, [&](const std::string& l) { logs.push_back(l); });
    ADD_FAILURE();
  } catch (const QuotaExhaustedError& e) {
    EXPECT_STREQ(e.what(), "All 2 available Cloudflare Worker(s) hit their daily quota during this run. spent");
  }
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(logs.size(), 1u);
  EXPECT_TRUE(available_workers(cfg).empty());
}

TEST_F(PoolTest, UnusableStateFilesReadAsEmpty) {
  const char* files[] = {"[1, 2]", "{broken", "\xff\xfe{}", "{\"https://w1.example\": \"soon\"}",
                         "{\"https://w1.example\": 1.0}"};
  for (const char* content : files) {
    testing::write_file(STATE_PATH(), content);
    EXPECT_EQ(available_workers(two_workers()).size(), 2u) << content;
  }
  testing::write_file(STATE_PATH(), "\xEF\xBB\xBF{\"https://w1.example\": 9999999999.0}");
  EXPECT_EQ(available_workers(two_workers()).size(), 1u);
  mark_exhausted("https://w2.example");
  // Entries are never removed, and a BOM-prefixed file keeps its marks.
  Json state = pyjson::loads(testing::read_file(STATE_PATH()));
  EXPECT_EQ(state.size(), 2u);
}

// Hand-edited values Python reads: each keeps or drops the mark as Python's float() of it would,
// and survives the next mark of another Worker unchanged.
TEST_F(PoolTest, HandEditedStateValuesReadAndWriteBackAsPythonDoes) {
  struct Case { const char* value; std::size_t available; } cases[] = {
      {"Infinity", 1u}, {"-Infinity", 2u}, {"NaN", 2u}, {"1e400", 1u},
      {"123456789012345678901234567890", 1u}, {"-123456789012345678901234567890", 2u},
  };
  for (const auto& c : cases) {
    std::string extra = R"("https://gone.example\ud83d": [NaN, 18446744073709551616])";
    std::string file = std::string("{\"https://w1.example\": ") + c.value + ", " + extra + "}";
    testing::write_file(STATE_PATH(), file);
    EXPECT_EQ(available_workers(two_workers()).size(), c.available) << c.value;
    mark_exhausted("https://w3.example");
    std::string after = testing::read_file(STATE_PATH());
    std::string kept = file.substr(0, file.size() - 1);
    if (std::string(c.value) == "1e400") kept.replace(kept.find("1e400"), 5, "Infinity");
    EXPECT_EQ(after.substr(0, kept.size()), kept) << c.value;
  }
}

TEST_F(PoolTest, DamagedStateFilesCountAsNoMarksAndAreRewrittenWhole) {
  using namespace std::string_literals;
  std::string deep = "{\"https://w1.example\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  for (const std::string& content : {"{\"https://w1.example\": 9999999999.0}\0garbage"s, deep}) {
    testing::write_file(STATE_PATH(), content);
    EXPECT_EQ(available_workers(two_workers()).size(), 2u) << content.substr(0, 40);
    mark_exhausted("https://w2.example");
    Json state = pyjson::loads(testing::read_file(STATE_PATH()));
    EXPECT_EQ(state.size(), 1u) << "only the new mark";
  }
}

// A state file far too large to hold marks (sparse, so it costs no disk) is not read and, as a
// FIFO there, not replaced: no Worker counts as marked, and a mark is lost, never the pin.
TEST_F(PoolTest, AStateFileFarTooLargeCountsAsNoMarksAndIsKept) {
  testing::write_file(STATE_PATH(), "");
  std::filesystem::resize_file(STATE_PATH(), files::STATE_FILE_LIMIT + 1);
  EXPECT_EQ(available_workers(two_workers()).size(), 2u);
  mark_exhausted("https://w2.example");
  EXPECT_EQ(std::filesystem::file_size(STATE_PATH()), files::STATE_FILE_LIMIT + 1);
}

// A state file of exactly the read bound: a mark would write past it, so the mark is lost and
// the file, with the marks it holds, stays readable.
TEST_F(PoolTest, AMarkThatWouldWritePastTheReadBoundIsLostAndTheFileKept) {
  const std::string head = "{\"pad\": \"", marks = "\", \"https://w1.example\": 9999999999.0}";
  const std::string at_bound = head + std::string(files::STATE_FILE_LIMIT - head.size() - marks.size(), 'x') + marks;
  testing::write_file(STATE_PATH(), at_bound);
  ASSERT_EQ(available_workers(two_workers()).size(), 1u);
  mark_exhausted("https://w2.example");
  EXPECT_TRUE(testing::read_file(STATE_PATH()) == at_bound) << "the file stays byte for byte";
  EXPECT_EQ(available_workers(two_workers()).size(), 1u) << "Worker 1's mark still reads";
}

TEST_F(PoolTest, NextMidnightIsAlwaysAhead) {
  FixedClock midnight(1767225600.0);
  clock::set_clock(&midnight);
  EXPECT_EQ(_next_utc_midnight_ts(), 1767225600.0 + 86400);
  FixedClock last_second(1767225599.0);
  clock::set_clock(&last_second);
  EXPECT_EQ(_next_utc_midnight_ts(), 1767225600.0);
  mark_exhausted("");
  EXPECT_FALSE(std::filesystem::exists(STATE_PATH()));
}

}  // namespace
}  // namespace vestaloom::cf_worker_pool
