#include "image/cf_worker_pool.h"

#include <cmath>
#include <mutex>

#include "image/image_gen.h"
#include "support/clock.h"
#include "support/files.h"
#include "support/pyjson.h"
#include "support/pystr.h"

namespace vestaloom::cf_worker_pool {

namespace {

using pyjson::Json;
using image_gen::ImageGenError;
using image_gen::QuotaExhaustedError;

// Two generation runs may mark Workers at the same moment: serialise read-change-write in
// this process so neither drops the other's mark.
std::mutex state_mu;

// Text of a settings value; anything that is not text (a hand-edited file) counts as unset.
std::string text_of(const Json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key)) return "";
  const Json& v = obj[key];
  return v.is_string() ? pystr::strip(v.get<std::string>()) : "";
}

Json _load_state() {
  try {
    std::string raw = files::read_file(STATE_PATH(), files::STATE_FILE_LIMIT);
    std::string_view text = files::skip_bom(raw);
    if (!pystr::valid_utf8(text)) return Json::object();
    Json j = pyjson::loads(text);
    return j.is_object() ? j : Json::object();
  } catch (...) {
    return Json::object();
  }
}

void _save_state(const Json& state) {
  try {
    std::filesystem::create_directories(config::APP_DIR());
    const std::string text = pyjson::dumps(state);
    // Kept, as a FIFO there is; and never made larger than the next read takes.
    files::refuse_save_larger_than(STATE_PATH(), text.size(), files::STATE_FILE_LIMIT);
    files::atomic_write(STATE_PATH(), text);
  } catch (...) {
    // A lost mark costs one more refused request later; never fail the pin for it.
  }
}

// A value that is not a usable time (a hand-edited file) counts as no mark.
bool _is_exhausted(const Json& state, const std::string& url) {
  if (!state.contains(url)) return false;
  const Json& v = state[url];
  if (!pystr::truthy(v)) return false;
  double until = 0;
  if (v.is_number()) {
    until = v.get<double>();
  } else if (pyjson::is_big_int(v)) {
    // Beyond 64 bits, so far past or far ahead of any clock.
    return pyjson::big_int_text(v)[0] != '-';
  } else if (v.is_string()) {
    try {
      std::size_t used = 0;
      std::string s = pystr::strip(v.get<std::string>());
      until = std::stod(s, &used);
      if (used != s.size()) return false;
    } catch (...) {
      return false;
    }
  } else {
    return false;
  }
  return clock::unix_seconds(clock::now()) < until;
}

}  // namespace

std::filesystem::path STATE_PATH() { return config::APP_DIR() / "cf_worker_state.json"; }

std::vector<WorkerEntry> list_workers(const config::Config& cfg) {
  std::vector<WorkerEntry> out;
  std::string url1 = text_of(cfg, "cloudflare_worker_url");
  std::string secret1 = text_of(cfg, "cloudflare_worker_secret");
  if (!url1.empty() && !secret1.empty()) out.push_back({"Worker 1", url1, secret1});
  if (cfg.is_object() && cfg.contains("cloudflare_workers_extra") && cfg["cloudflare_workers_extra"].is_array()) {
    int i = 2;
    for (const Json& item : cfg["cloudflare_workers_extra"]) {
      int number = i++;
      if (out.size() >= static_cast<std::size_t>(MAX_WORKERS)) break;
      if (!item.is_object()) continue;
      std::string url = text_of(item, "url");
      std::string secret = text_of(item, "secret");
      if (url.empty() || secret.empty()) continue;
      std::string label = text_of(item, "label");
      if (label.empty()) label = "Worker " + std::to_string(number);
      out.push_back({label, url, secret});
    }
  }
  return out;
}

std::vector<WorkerEntry> available_workers(const config::Config& cfg) {
  Json state;
  {
    std::lock_guard<std::mutex> lk(state_mu);
    state = _load_state();
  }
  std::vector<WorkerEntry> out;
  for (auto& w : list_workers(cfg)) {
    if (!_is_exhausted(state, w.url)) out.push_back(std::move(w));
  }
  return out;
}

double _next_utc_midnight_ts() {
  double now = clock::unix_seconds(clock::now());
  return (std::floor(now / 86400.0) + 1.0) * 86400.0;
}

void mark_exhausted(const std::string& worker_url) {
  if (worker_url.empty()) return;
  std::lock_guard<std::mutex> lk(state_mu);
  Json state = _load_state();
  state[worker_url] = _next_utc_midnight_ts();
  _save_state(state);
}

std::string generate_image_with_failover(const config::Config& cfg, const WorkerCall& call, const LogFn& log) {
  auto _log = [&](const std::string& msg) {
    if (log) log(msg);
  };
  std::vector<WorkerEntry> workers = available_workers(cfg);
  const std::size_t n = workers.size();
  if (n == 0) {
    std::size_t total = list_workers(cfg).size();
    if (total == 0)
      throw ImageGenError("No Cloudflare Worker URL/secret configured. Use Settings > Set up Cloudflare Worker.");
    throw QuotaExhaustedError("All " + std::to_string(total) +
                              " configured Cloudflare Worker(s) have used up today's daily Workers AI allowance "
                              "(10,000 neurons each). It resets at 00:00 UTC. Add another Worker in Settings, upgrade "
                              "one to Workers Paid, or wait for the reset.");
  }
  std::string last_error;
  for (std::size_t k = 0; k < n; ++k) {
    const WorkerEntry& w = workers[k];
    try {
      std::string bytes = call(w.url, w.secret);
      if (k > 0) _log("    (switched to " + w.label + " after an earlier Worker ran out of quota)");
      return bytes;
    } catch (const QuotaExhaustedError& e) {
      mark_exhausted(w.url);
      last_error = e.what();
      std::size_t remaining = n - k - 1;
      if (remaining > 0)
        _log("    " + w.label + " hit its daily quota; switching to the next configured Worker (" +
             std::to_string(remaining) + " more available)...");
    }
  }
  throw QuotaExhaustedError("All " + std::to_string(n) +
                            " available Cloudflare Worker(s) hit their daily quota during this run. " + last_error);
}

}  // namespace vestaloom::cf_worker_pool
