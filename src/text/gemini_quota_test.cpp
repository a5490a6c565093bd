#include "text/gemini_quota.h"

#include <limits>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/clock.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/pyjson.h"
#include "testing/child_process.h"
#include "testing/fixed_clock.h"
#include "testing/temp_home.h"

namespace vestaloom::gemini_quota {
namespace {

using testing::FixedClock;

constexpr double k0800 = 1773129600;  // 2026-03-10 08:00:00 UTC: the counter day 2026-03-10 begins

class GeminiQuota : public testing::TempHomeTest {
 protected:
  void SetUp() override { at(k0800); }
  void TearDown() override { clock::set_clock(nullptr); }
  void at(double unix) {
    clock_ = std::make_unique<FixedClock>(unix);
    clock::set_clock(clock_.get());
  }
  std::string file() { return testing::read_file(QUOTA_PATH()); }
  void write(const std::string& bytes) { testing::write_file(QUOTA_PATH(), bytes); }

  std::unique_ptr<FixedClock> clock_;
};

TEST(RpdLimit, TableOrderAndOverride) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"gemini-3.1-flash-lite", 500}, {"gemini-2.5-flash", 250},  {"gemini-2.5-flash-lite", 1000},
      {"gemini-2.0-flash-lite", 1000}, {"gemini-3-flash-preview", 1500}, {"gemini-3.1-flash", 1500},
      {"gemini-2.0-flash", 200},      {"gemma-3-27b-it", 14400},  {"gemini-2.5-pro", 50},
      {"gemini-3-pro-preview", 1500}, {"Gemini-2.5-Pro", 250},    {"", 250},
  };
  for (const auto& [model, want] : cases) {
    EXPECT_EQ(rpd_limit(model), want) << model;
    EXPECT_EQ(rpd_limit(model, -5), want) << model;
    EXPECT_EQ(rpd_limit(model, 100), 100) << model;
  }
}

TEST_F(GeminiQuota, CounterDayChangesAt0800Utc) {
  const std::pair<double, const char*> days[] = {
      {k0800 - 1, "2026-03-09"}, {k0800, "2026-03-10"}, {1782891000, "2026-06-30"}};
  for (const auto& [unix, want] : days) {
    at(unix);
    EXPECT_EQ(_pacific_date(), want);
  }
  at(k0800 - 1);
  record_request("gemini-2.5-flash");
  record_request("gemini-2.5-flash");
  at(k0800);
  EXPECT_EQ(requests_today("gemini-2.5-flash"), 0);
  record_request("gemini-2.5-flash");
  EXPECT_EQ(requests_today("gemini-2.5-flash"), 1);
  EXPECT_EQ(pyjson::loads(file())["rpd_gemini_2_5_flash"], (Json{{"date", "2026-03-10"}, {"count", 1}}));
}

TEST_F(GeminiQuota, FileBytesKeepUnknownMembers) {
  record_request("gemini-2.5-flash");
  EXPECT_EQ(file(), R"({"rpd_gemini_2_5_flash": {"date": "2026-03-10", "count": 1}, )"
                    R"("last_req_gemini_2_5_flash": 1773129600.0})");

  write(R"({"zzz": [1, "é"], "rpd_gemini_2_0_flash": {"date": "2026-03-10", "count": 3, "note": "x"}, )"
        R"("last_req_gemini_2_0_flash": 1.5})");
  record_request("gemini-2.0-flash");
  EXPECT_EQ(file(), R"({"zzz": [1, "\u00e9"], "rpd_gemini_2_0_flash": {"date": "2026-03-10", "count": 4, "note": "x"}, )"
                    R"("last_req_gemini_2_0_flash": 1773129600.0})");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(QUOTA_PATH().parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left behind
}

// Values only Python's reader takes survive in the records a count does not touch; text after
// the object (a NUL byte included) makes the file unreadable, as it does for Python.
TEST_F(GeminiQuota, PythonValuesSurviveACountAndTrailingDataDoesNot) {
  const std::string others = R"({"zzz": [NaN, -Infinity, 123456789012345678901234567890, "\ud83d"], )";
  write(others + R"("rpd_m": {"date": "2026-03-10", "count": 3}})");
  record_request("m");
  EXPECT_EQ(file(), others + R"("rpd_m": {"date": "2026-03-10", "count": 4}, "last_req_m": 1773129600.0})");

  write(std::string(R"({"rpd_m": {"date": "2026-03-10", "count": 3}})") + '\0' + "junk");
  EXPECT_EQ(requests_today("m"), 0);
  write(R"({"rpd_m": {"date": "2026-03-10", "count": 3}, "deep": )" + std::string(100000, '[') +
        std::string(100000, ']') + "}");
  EXPECT_EQ(requests_today("m"), 0);
  record_request("m");
  EXPECT_EQ(requests_today("m"), 1);
}

TEST_F(GeminiQuota, KeysFollowSeparatorsNotCase) {
  record_request("gemini-2.5-flash");
  record_request("gemini_2.5_flash");
  record_request("Gemini-2.5-Pro");
  record_request("");
  EXPECT_EQ(requests_today("gemini-2.5-flash"), 2);
  EXPECT_EQ(requests_today("gemini-2.5-pro"), 0);
  EXPECT_EQ(requests_today("Gemini-2.5-Pro"), 1);
  Json data = pyjson::loads(file());
  EXPECT_TRUE(data.contains("rpd_Gemini_2_5_Pro"));
  EXPECT_TRUE(data.contains("rpd_"));
  EXPECT_TRUE(data.contains("last_req_"));
  EXPECT_EQ(_safe_key(" a..b\u00e9c "), "_a_b_c_");
}

TEST_F(GeminiQuota, OldAndUnreadableContent) {
  const std::string today = R"({"rpd_m": {"date": "2026-03-10", "count": 5}})";
  struct Case {
    std::string label, bytes;
    std::int64_t today_count;
  };
  const Case cases[] = {
      {"yesterday", R"({"rpd_m": {"date": "2026-03-09", "count": 240}})", 0},
      {"empty file", "", 0},
      {"cut off", today.substr(0, 20), 0},
      {"not an object", "[1, 2]", 0},
      {"record not an object", R"({"rpd_m": 7})", 0},
      {"count unreadable", R"({"rpd_m": {"date": "2026-03-10", "count": "lots"}})", 0},
      {"count null", R"({"rpd_m": {"date": "2026-03-10", "count": null}})", 0},
      {"count as text", R"({"rpd_m": {"date": "2026-03-10", "count": " 12 "}})", 12},
      {"count with fraction", R"({"rpd_m": {"date": "2026-03-10", "count": 2.9}})", 2},
      {"byte-order mark", "\xEF\xBB\xBF" + today, 5},
  };
  for (const auto& c : cases) {
    write(c.bytes);
    EXPECT_EQ(requests_today("m"), c.today_count) << c.label;
    record_request("m");
    EXPECT_EQ(requests_today("m"), c.today_count + 1) << c.label;
    EXPECT_EQ(pyjson::loads(file())["rpd_m"]["count"], c.today_count + 1) << c.label;
  }
  std::filesystem::remove(QUOTA_PATH());
  EXPECT_EQ(requests_today("m"), 0);
}

TEST_F(GeminiQuota, ByteThatIsNotUtf8SpoilsAtMostItsOwnRecord) {
  auto rec = [](const char* model, int count, const std::string& date = "2026-03-10") {
    return "\"rpd_" + std::string(model) + "\": {\"date\": \"" + date + "\", \"count\": " + std::to_string(count) + "}";
  };
  struct Case {
    std::string label, bytes;
    std::int64_t a, b, c;
  };
  const Case cases[] = {
      {"in another member's text", "{\"note\": \"caf\xE9\", " + rec("a", 5) + ", " + rec("b", 7) + ", " + rec("c", 9) + "}",
       5, 7, 9},
      {"in a record's date", "{" + rec("a", 5) + ", " + rec("b", 7, "2026-03-1\xFF") + ", " + rec("c", 9) + "}", 5, 0, 9},
      {"between the tokens of a record",
       "{" + rec("a", 5) + ", \"rpd_b\": {\"date\": \"2026-03-10\", \"count\": 7\xFF}, " + rec("c", 9) + "}", 5, 0, 9},
      {"between records", "{" + rec("a", 5) + ", " + rec("b", 7) + "\xC3, " + rec("c", 9) + "}", 5, 0, 9},
  };
  for (const auto& c : cases) {
    write(c.bytes);
    EXPECT_EQ(requests_today("a"), c.a) << c.label;
    EXPECT_EQ(requests_today("b"), c.b) << c.label;
    EXPECT_EQ(requests_today("c"), c.c) << c.label;
    record_request("a");
    EXPECT_EQ(requests_today("a"), c.a + 1) << c.label;
    EXPECT_EQ(requests_today("c"), c.c) << c.label;
    EXPECT_NO_THROW(pyjson::loads(file())) << c.label;
  }
}

TEST_F(GeminiQuota, CountsAtThe64BitLimitsAreClamped) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string count;
    std::int64_t read, after_count, remaining;
  };
  const Case cases[] = {
      {"9223372036854775807", kMax, kMax, 0},
      {"18446744073709551615", kMax, kMax, 0},
      {"99999999999999999999", kMax, kMax, 0},
      {"-99999999999999999999", kMin, kMin + 1, kMax},
      {"-9223372036854775808", kMin, kMin + 1, kMax},
      {"1e300", kMax, kMax, 0},
      {"-1e300", kMin, kMin + 1, kMax},
      {"\"99999999999999999999\"", kMax, kMax, 0},
      {"\"-99999999999999999999\"", kMin, kMin + 1, kMax},
  };
  for (const auto& c : cases) {
    write(R"({"rpd_m": {"date": "2026-03-10", "count": )" + c.count + "}}");
    EXPECT_EQ(requests_today("m"), c.read) << c.count;
    EXPECT_EQ(daily_status("m").remaining, c.remaining) << c.count;
    record_request("m");
    EXPECT_EQ(requests_today("m"), c.after_count) << c.count;
  }
}

TEST_F(GeminiQuota, DailyStatus) {
  write(R"({"rpd_gemini_2_0_flash": {"date": "2026-03-10", "count": 251}})");
  DailyStatus st = daily_status(" gemini-2.0-flash ");
  EXPECT_EQ(st.model, " gemini-2.0-flash ");
  EXPECT_EQ(st.used, 251);
  EXPECT_EQ(st.limit, 200);
  EXPECT_EQ(st.remaining, 0);
  st = daily_status("gemini-2.0-flash", 300);
  EXPECT_EQ(st.remaining, 49);
}

// A FIFO at the counter file holds no counts: the usage reads as none without waiting for a
// writer, and a count fails as its save refuses the FIFO, which stays.
TEST_F(GeminiQuota, AFifoCounterReadsAsNoCountsAndACountIsRefusedWithoutWaitingOnIt) {
  std::filesystem::create_directories(QUOTA_PATH().parent_path());
  ASSERT_EQ(::mkfifo(QUOTA_PATH().c_str(), 0600), 0);
  const auto outcome = testing::answer_within(10, [] {
    const DailyStatus st = daily_status("gemini-2.5-flash");
    std::string out = std::to_string(st.used) + "/" + std::to_string(st.limit) + " used, " +
                      std::to_string(st.remaining) + " left";
    try {
      record_request("gemini-2.5-flash");
      out += "; counted";
    } catch (const OSError& e) {
      out += std::string("; ") + kind_of(e) + ": " + e.what();
    }
    return out;
  });
  EXPECT_EQ(outcome, "0/250 used, 250 left; OSError: Is a FIFO, not a regular file: '" + QUOTA_PATH().string() + "'")
      << "nullopt: it waited on the FIFO";
  struct stat st {};
  ASSERT_EQ(::lstat(QUOTA_PATH().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A counter file far too large to hold counts (sparse, so it costs no disk) is not read: the
// usage reads as none, and a count fails with its size as for a FIFO there, keeping the file.
TEST_F(GeminiQuota, ACounterFileFarTooLargeReadsAsNoCountsAndACountIsRefusedWithItsSize) {
  write("");
  std::filesystem::resize_file(QUOTA_PATH(), files::STATE_FILE_LIMIT + 1);
  const DailyStatus st = daily_status("gemini-2.5-flash");
  EXPECT_EQ(st.used, 0);
  try {
    record_request("gemini-2.5-flash");
    ADD_FAILURE() << "counted";
  } catch (const OSError& e) {
    EXPECT_EQ(error_text(e), "OSError: Is too large to read (16.1 MB; at most 16 MB): '" + QUOTA_PATH().string() + "'");
  }
  EXPECT_EQ(std::filesystem::file_size(QUOTA_PATH()), files::STATE_FILE_LIMIT + 1);
}

// A counter file of exactly the read bound: a count would write past it, so it is refused in
// the words a read of such a file gets, keeping the file and the counts it holds.
TEST_F(GeminiQuota, ACountThatWouldWritePastTheReadBoundIsRefusedAndTheCountsStay) {
  const std::string head = "{\"pad\": \"", counts = "\", \"rpd_gemini_2_5_flash\": {\"date\": \"2026-03-10\", \"count\": 5}}";
  const std::string at_bound = head + std::string(files::STATE_FILE_LIMIT - head.size() - counts.size(), 'x') + counts;
  write(at_bound);
  ASSERT_EQ(requests_today("gemini-2.5-flash"), 5);
  try {
    record_request("gemini-2.5-flash");
    ADD_FAILURE() << "counted";
  } catch (const OSError& e) {
    EXPECT_EQ(error_text(e), "OSError: Is too large to read (16.1 MB; at most 16 MB): '" + QUOTA_PATH().string() + "'");
  }
  EXPECT_TRUE(file() == at_bound) << "the file stays byte for byte";
  EXPECT_EQ(requests_today("gemini-2.5-flash"), 5);
}

TEST_F(GeminiQuota, ConcurrentCountsAddUp) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 50; ++i) record_request("gemini-2.5-flash");
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(requests_today("gemini-2.5-flash"), 400);
}

}  // namespace
}  // namespace vestaloom::gemini_quota
