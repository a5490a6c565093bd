#include "text/gemini_quota.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

#include "store/config.h"
#include "support/clock.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/pyjson.h"
#include "support/pystr.h"

namespace vestaloom::gemini_quota {

namespace {

std::mutex& quota_lock() {
  static auto* m = new std::mutex();
  return *m;
}

// First text contained in the name decides; the order matters (e.g. "3.1-flash-lite" before
// "flash-lite", "gemini-3" before "pro").
const std::pair<const char*, std::int64_t> kLimits[] = {
    {"3.1-flash-lite", 500}, {"flash-lite", 1000}, {"gemma", 14400},  {"3.1-flash", 1500}, {"3-flash", 1500},
    {"gemini-3", 1500},      {"2.5-flash", 250},   {"2.0-flash", 200}, {"pro", 50},
};
constexpr std::int64_t kDefaultLimit = 250;

// A stored count as an integer; a value that cannot be read counts as 0 so one bad record
// never blocks counting. Counts beyond the 64-bit range are clamped to it.
std::int64_t count_of(const Json& rec) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (!rec.contains("count")) return 0;
  const Json& c = rec["count"];
  if (c.is_boolean()) return c.get<bool>() ? 1 : 0;
  if (c.is_number_integer() && !c.is_number_unsigned()) return c.get<std::int64_t>();
  if (c.is_number_unsigned()) {
    auto u = c.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
  }
  if (pyjson::is_big_int(c)) return pyjson::big_int_text(c)[0] == '-' ? kMin : kMax;
  if (c.is_number_float()) {
    double d = std::trunc(c.get<double>());
    if (std::isnan(d)) return 0;
    if (d >= 9.2e18) return kMax;
    if (d <= -9.2e18) return kMin;
    return static_cast<std::int64_t>(d);
  }
  if (c.is_string()) {
    std::string s = pystr::strip(c.get<std::string>());
    std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (i == s.size() || !std::all_of(s.begin() + static_cast<std::ptrdiff_t>(i), s.end(),
                                      [](unsigned char ch) { return std::isdigit(ch) != 0; })) {
      return 0;
    }
    std::int64_t n = 0;
    auto [end, err] = std::from_chars(s.data() + (s[0] == '+' ? 1 : 0), s.data() + s.size(), n);
    (void)end;
    if (err == std::errc::result_out_of_range) return s[0] == '-' ? kMin : kMax;
    return n;
  }
  return 0;
}

// a + b and a - b, held at the ends of the 64-bit range instead of overflowing.
std::int64_t clamped_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}
std::int64_t clamped_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// The members of a damaged object text, split at its top-level commas and read one by one,
// so that damage costs only the member it sits in. Strings and nesting are followed; a piece
// that does not read as a member is dropped.
Json salvage_members(std::string_view text) {
  Json out = Json::object();
  std::size_t open = text.find('{');
  std::size_t close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return out;
  auto take = [&](std::string_view piece) {
    try {
      Json one = pyjson::loads("{" + std::string(piece) + "}");
      for (auto it = one.begin(); it != one.end(); ++it) out[it.key()] = it.value();
    } catch (const JSONDecodeError&) {
    }
  };
  int depth = 0;
  bool in_string = false, escaped = false;
  std::size_t start = open + 1;
  for (std::size_t i = start; i < close; ++i) {
    char ch = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (ch == '\\') escaped = true;
      else if (ch == '"') in_string = false;
    } else if (ch == '"') {
      in_string = true;
    } else if (ch == '{' || ch == '[') {
      ++depth;
    } else if ((ch == '}' || ch == ']') && depth > 0) {
      --depth;
    } else if (ch == ',' && depth == 0) {
      take(text.substr(start, i - start));
      start = i + 1;
    }
  }
  take(text.substr(start, close - start));
  return out;
}

// The record of key K when it is an object; anything else counts as no record.
Json record_of(const Json& data, const std::string& k) {
  if (data.contains(k) && data[k].is_object()) return data[k];
  return Json::object();
}

bool is_today(const Json& rec, const std::string& today) {
  return rec.contains("date") && rec["date"].is_string() && rec["date"].get<std::string>() == today;
}

}  // namespace

std::filesystem::path QUOTA_PATH() { return config::APP_DIR() / "gemini_quota.json"; }

std::string _safe_key(const std::string& model) {
  std::string out;
  bool in_run = false;
  for (unsigned char c : model) {
    if (std::isalnum(c) && c < 0x80) {
      out += static_cast<char>(c);
      in_run = false;
    } else if (!in_run) {
      out += '_';
      in_run = true;
    }
  }
  return out;
}

std::string _pacific_date() {
  return clock::format(clock::utc_tm(clock::now() - std::chrono::hours(8)), "%Y-%m-%d");
}

Json _load() {
  std::string text;
  try {
    text = files::read_file(QUOTA_PATH(), files::STATE_FILE_LIMIT);
  } catch (const FileNotFoundError&) {
    return Json::object();
  } catch (const files::NotRegularFileError&) {
    return Json::object();  // a FIFO or a device there holds no counts; a count's save refuses it
  } catch (const files::FileTooLargeError&) {
    return Json::object();  // nor does a file far too large to be counts, refused by the save too
  }
  std::string_view body = files::skip_bom(text);
  try {
    Json data = pyjson::loads(body);
    return data.is_object() ? data : Json::object();
  } catch (const JSONDecodeError&) {
    if (pystr::valid_utf8(body)) return Json::object();
  }
  // A byte that is not UTF-8 (a hand edit, a damaged disk) must not cost every model's
  // count: it becomes U+FFFD, and only the member it spoils is lost.
  std::string mended = pystr::to_utf8(pystr::to_u32(body));
  try {
    Json data = pyjson::loads(mended);
    return data.is_object() ? data : Json::object();
  } catch (const JSONDecodeError&) {
    return salvage_members(mended);
  }
}

void _save(const Json& data) {
  std::error_code ec;
  std::filesystem::create_directory(config::APP_DIR(), ec);  // a failure shows in the write
  const std::string text = pyjson::dumps(data);
  files::refuse_save_larger_than(QUOTA_PATH(), text.size(), files::STATE_FILE_LIMIT);
  files::atomic_write(QUOTA_PATH(), text);
}

std::int64_t rpd_limit(const std::string& model, std::int64_t override_limit) {
  if (override_limit > 0) return override_limit;
  for (const auto& [text, limit] : kLimits) {
    if (model.find(text) != std::string::npos) return limit;
  }
  return kDefaultLimit;
}

std::int64_t requests_today(const std::string& model) {
  Json rec = record_of(_load(), "rpd_" + _safe_key(model));
  return is_today(rec, _pacific_date()) ? count_of(rec) : 0;
}

void record_request(const std::string& model) {
  std::lock_guard<std::mutex> lk(quota_lock());
  Json data = _load();
  std::string safe = _safe_key(model);
  std::string k = "rpd_" + safe;
  std::string today = _pacific_date();
  Json rec = record_of(data, k);
  if (!is_today(rec, today)) rec = Json{{"date", today}, {"count", 0}};
  rec["count"] = clamped_add(count_of(rec), 1);
  data[k] = std::move(rec);
  data["last_req_" + safe] = clock::unix_seconds(clock::now());
  _save(data);
}

DailyStatus daily_status(const std::string& model, std::int64_t override_limit) {
  DailyStatus st;
  st.model = model;
  st.limit = rpd_limit(model, override_limit);
  st.used = requests_today(pystr::strip(model));
  st.remaining = std::max<std::int64_t>(0, clamped_sub(st.limit, st.used));
  return st;
}

}  // namespace vestaloom::gemini_quota
