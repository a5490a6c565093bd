/*
 * Turns stored settings into screen texts and back, then carries out the screen's save actions
 * with those rules. On the way in, shown_values fills gaps with fallback values. On the way out,
 * an action reads the widgets, changes the settings inside the holder's with call, and hands over
 * to save_settings, which writes them and brings the two Worker fields up to date. A failed write
 * is thrown onward, so a success message appears only after the save has returned. The usage and
 * price lines are built from what the widgets show now, saved or not.
 */
#include "screens/settings/saving.h"

#include <array>
#include <cstdio>
#include <limits>

#include "app/vestaloom_app.h"
#include "image/image_gen.h"
#include "screens/settings/settings_screen.h"
#include "support/pystr.h"
#include "text/gemini_quota.h"
#include "text/worker_protocol.h"
#include "tk/interp.h"

namespace vestaloom::screens::settings {

namespace {

// A stored value as its field shows it: text as it is, other scalars in their usual form.
std::string text_form(const Config& v) {
  // Text goes first because dump would put quotes around it. An integer such as 1500 becomes
  // "1500", and null becomes an empty field.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  if (v.is_number_integer()) return v.dump();
  return pystr::str(v);
}

// The fallback covers an absent key only. A key stored as "" or null shows as empty, so a value
// the user cleared does not come back as the fallback.
std::string shown(const Config& cfg, const std::string& key, const std::string& missing) {
  auto it = cfg.find(key);
  return it == cfg.end() ? missing : text_form(*it);
}

std::string member(const Config& entry, const char* key) {
  auto it = entry.find(key);
  return it == entry.end() ? "" : text_form(*it);
}

// Compares characters directly, so the answer does not depend on the locale and a negative char is
// simply not a digit.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

const ProviderLabels& PROVIDER_LABELS() {
  static const ProviderLabels labels = {
      {"", "Auto (try Gemini first, fall back automatically)"},
      {"gemini", "Gemini only"},
      {"cloudflare", "Cloudflare Worker (free Workers AI) only"},
      {"anthropic", "Anthropic only"},
      {"openai", "OpenAI only"},
  };
  return labels;
}

// A stored value that is not text, or is a key outside the table, gets the first label. The table
// must therefore be non-empty and keep the automatic choice in front.
std::string provider_label(const ProviderLabels& labels, const Config& stored) {
  if (stored.is_string()) {
    for (const auto& [key, label] : labels) {
      if (key == stored.get<std::string>()) return label;
    }
  }
  return labels.front().second;
}

// The first matching label wins, so two entries sharing a label would make the second key
// impossible to store.
std::string provider_key(const ProviderLabels& labels, std::string_view label) {
  for (const auto& [key, shown_label] : labels) {
    if (shown_label == label) return key;
  }
  return "";
}

const std::vector<std::string>& FIELD_KEYS() {
  static const std::vector<std::string> keys = {
      "gemini_api_key",           "anthropic_api_key",   "openai_api_key",          "cloudflare_worker_url",
      "cloudflare_worker_secret", "pinterest_client_id", "pinterest_client_secret",
  };
  return keys;
}

// Checks that every character after the sign is a digit before adding any up, so "2.5" gives 0 and
// not 2. A sign with nothing after it also gives 0.
std::int64_t daily_limit_reading(std::string_view text) {
  std::string s = pystr::strip(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return 0;
  for (std::size_t j = i; j < s.size(); ++j) {
    if (!is_ascii_digit(s[j])) return 0;
  }
  // Each step tests the limit before multiplying, since signed overflow is undefined. At n =
  // 922337203685477580 a next digit of 7 gives (kMax - 7) / 10 = the same n and is accepted, while
  // 8 gives one less, so the result is held at kMax.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t n = 0;
  for (; i < s.size(); ++i) {
    int d = s[i] - '0';
    // Negative numbers are built downwards from 0 because the lowest 64-bit value has no positive
    // counterpart. Its last digit, 8, is still accepted this way.
    if (negative) {
      if (n < (kMin + d) / 10) return kMin;
      n = n * 10 - d;
    } else {
      if (n > (kMax - d) / 10) return kMax;
      n = n * 10 + d;
    }
  }
  return n;
}

// Returns a reference into fields, or to a shared empty text for an unknown key. The reference is
// good only while this object lives and its fields are left unchanged.
const std::string& ScreenValues::field(std::string_view key) const {
  static const std::string none;
  for (const auto& [k, v] : fields) {
    if (k == key) return v;
  }
  return none;
}

std::string shown_text(const Config& cfg, const std::string& key) { return shown(cfg, key, ""); }

// Most texts are passed on as stored, even when the screen's lists do not know them. The provider
// label and the Cloudflare text model are the exceptions, and fall back when unknown.
ScreenValues shown_values(const Config& cfg) {
  ScreenValues v;
  for (const auto& key : FIELD_KEYS()) v.fields.emplace_back(key, shown_text(cfg, key));
  auto provider = cfg.find("preferred_text_provider");
  v.preferred_label = provider_label(PROVIDER_LABELS(), provider == cfg.end() ? Config("") : *provider);
  v.gemini_model = shown(cfg, "gemini_model", "gemini-2.5-flash");
  v.gemini_rpd = shown(cfg, "gemini_rpd_override", "0");
  auto fallback = cfg.find("openai_text_fallback");
  v.openai_text_fallback = fallback != cfg.end() && pystr::truthy(*fallback);
  v.image_provider = shown(cfg, "image_provider", "cloudflare");
  v.gpt_image_model = shown(cfg, "gpt_image_model", image_gen::GPT_IMAGE_MODEL);
  v.gpt_size = shown(cfg, "gpt_image_size", "1024x1536");
  v.gpt_quality = shown(cfg, "gpt_image_quality", "low");
  v.image_model = shown(cfg, "image_model", "flux-1-schnell");
  auto extra = cfg.find("cloudflare_workers_extra");
  // A null or otherwise non-array value gives no rows, and entries that are not objects are passed
  // over, so one odd entry does not hide the others.
  if (extra != cfg.end() && extra->is_array()) {
    for (const auto& entry : *extra) {
      if (!entry.is_object()) continue;
      v.extra_rows.push_back({member(entry, "label"), member(entry, "url"), member(entry, "secret")});
    }
  }
  std::string text_model = shown(cfg, "cloudflare_text_model", worker_protocol::DEFAULT_CLOUDFLARE_TEXT_MODEL);
  if (!worker_protocol::has_model(worker_protocol::CLOUDFLARE_TEXT_MODELS, text_model)) {
    text_model = worker_protocol::DEFAULT_CLOUDFLARE_TEXT_MODEL;
  }
  v.cloudflare_text_model = text_model;
  return v;
}

// A row is stored when both URL and secret remain after trimming; the label may be empty.
// Duplicates are kept.
ExtraWorkers extra_workers(const std::vector<WorkerRowText>& rows) {
  ExtraWorkers out;
  // Extra rows start at 2, the main Worker being the first. The number also goes up for a wholly
  // empty row, so the message names the caption the user sees: after an empty Worker 3, the next
  // row is still Worker 4.
  int number = 2;
  for (const auto& row : rows) {
    std::string label = pystr::strip(row.label);
    std::string url = pystr::strip(row.url);
    std::string secret = pystr::strip(row.secret);
    if (!url.empty() && !secret.empty()) {
      out.entries.push_back(Config{{"label", label}, {"url", url}, {"secret", secret}});
    } else if (!label.empty() || !url.empty() || !secret.empty()) {
      std::string reason = url.empty() && secret.empty() ? "no URL and no shared secret"
                           : url.empty()                 ? "no URL"
                                                         : "no shared secret";
      out.skipped.push_back({number, reason});
    }
    ++number;
  }
  return out;
}

void apply_preferred_provider(Config& cfg, const ProviderLabels& labels, std::string_view label) {
  cfg["preferred_text_provider"] = provider_key(labels, label);
}

void apply_image_provider(Config& cfg, const ScreenValues& v) {
  cfg["image_provider"] = v.image_provider;
  cfg["gpt_image_model"] = pystr::strip(v.gpt_image_model);
  cfg["gpt_image_size"] = v.gpt_size;
  cfg["gpt_image_quality"] = v.gpt_quality;
}

// Only the keys named here change; others in cfg keep their values. Typed fields are trimmed,
// while list choices are stored exactly as given.
std::vector<SkippedRow> apply_save(Config& cfg, const ScreenValues& v) {
  for (const auto& [key, text] : v.fields) cfg[key] = pystr::strip(text);
  cfg["gemini_model"] = v.gemini_model;
  cfg["openai_text_fallback"] = v.openai_text_fallback;
  cfg["gemini_rpd_override"] = daily_limit_reading(v.gemini_rpd);
  cfg["image_model"] = v.image_model;
  cfg["cloudflare_text_model"] = v.cloudflare_text_model;
  ExtraWorkers extra = extra_workers(v.extra_rows);
  // Replaces the whole stored list, so a row left out or removed on the screen is also gone from
  // the settings.
  cfg["cloudflare_workers_extra"] = std::move(extra.entries);
  apply_preferred_provider(cfg, PROVIDER_LABELS(), v.preferred_label);
  apply_image_provider(cfg, v);
  return extra.skipped;
}

std::string saved_message(const std::vector<SkippedRow>& skipped) {
  std::string text = "Settings saved.";
  if (skipped.empty()) return text;
  text += "\n\nThese extra Workers were not saved (each needs both a URL and a shared secret):";
  for (const auto& row : skipped) text += "\nWorker " + std::to_string(row.number) + ": " + row.reason;
  return text;
}

// The price is rounded to three decimals, so 0.005 shows as "$0.005".
std::string gpt_cost_line(const std::string& size, const std::string& quality) {
  auto cost = image_gen::estimate_gpt_image_cost(size, quality);
  if (!cost) return "";
  char price[32];
  std::snprintf(price, sizeof price, "%.3f", *cost);
  return "≈ $" + std::string(price) + " per image at " + quality + " quality, " + size;
}

std::string quota_line(std::int64_t used, std::int64_t limit, std::int64_t remaining, const std::string& model) {
  return std::to_string(used) + "/" + std::to_string(limit) + " used today · " + std::to_string(remaining) +
         " left  (" + model + ")";
}

}  // namespace vestaloom::screens::settings

// The screen's saving actions and live lines: read the widgets, apply the rules above, save
// through the settings holder.

namespace vestaloom::screens::settings {

namespace {

const std::array<std::string, 2> kWorkerKeys = {"cloudflare_worker_url", "cloudflare_worker_secret"};

std::array<std::string, 2> worker_values(config::SettingsHolder& holder) {
  return holder.with([](Config& cfg) {
    return std::array<std::string, 2>{shown_text(cfg, kWorkerKeys[0]), shown_text(cfg, kWorkerKeys[1])};
  });
}

}  // namespace

// Call this after the settings have been changed in memory. The values read first then already
// include the user's edit, and a later difference can only have come in during the save.
void save_settings(main::VestaloomApp& app, const tk::Liveness& screen, const FieldVars& vars) {
  const auto before = worker_values(app.cfg);
  // The holder takes over a Worker address and secret the set-up script wrote meanwhile; a
  // field still showing the old value would count as the user's edit at the next save. A field
  // the user has changed since keeps the change. Also after a failed save: the holder may have
  // taken them over all the same.
  auto show_kept = [&] {
    // The screen may be closed by now, and its variables must not be touched then.
    if (!screen.alive()) return;
    const auto after = worker_values(app.cfg);
    for (std::size_t i = 0; i < kWorkerKeys.size(); ++i) {
      if (after[i] == before[i]) continue;
      for (const auto& [key, var] : vars) {
        // The field is compared trimmed because the saved text was trimmed too. With " abc " typed
        // and "abc" saved, the field still counts as unchanged and takes the new value.
        if (key == kWorkerKeys[i] && pystr::strip(tk::get_var(var)) == before[i]) tk::set_var(var, after[i]);
      }
    }
  };
  try {
    app.cfg.save();
  } catch (...) {
    show_kept();
    throw;
  }
  show_kept();
}

// Rows left out do not stop the save; the rest is written and the message lists them.
void SettingsSection::_save() {
  const ScreenValues v = values();
  std::vector<SkippedRow> skipped;
  app.cfg.with([&](Config& cfg) { skipped = apply_save(cfg, v); });
  save_settings(app, alive, vars);
  app.dialogs().show_info("Vestaloom", saved_message(skipped));
}

// Writes just this one choice, so text typed in other fields stays unsaved until the user saves
// it.
void SettingsSection::_save_preferred_provider() {
  const std::string label = tk::get_var(var_preferred_provider);
  app.cfg.with([&](Config& cfg) { apply_preferred_provider(cfg, _preferred_provider_labels, label); });
  save_settings(app, alive, vars);
}

// Reads the whole screen but applies only the four image settings.
void SettingsSection::_save_image_provider() {
  const ScreenValues v = values();
  app.cfg.with([&](Config& cfg) { apply_image_provider(cfg, v); });
  save_settings(app, alive, vars);
  app.dialogs().show_info("Vestaloom", "Image Generator choice saved.");
}

void SettingsSection::_update_gpt_cost_label() {
  tk::configure(lbl_gpt_cost, {"-text", gpt_cost_line(tk::get_var(var_gpt_size), tk::get_var(var_gpt_quality))});
}

// Uses the limit as typed, before any save. An error from the counter leaves before the label is
// changed, and the caller decides whether to report it.
void SettingsSection::_refresh_quota_label() {
  const std::string model = tk::get_var(var_gemini_model);
  const auto status = gemini_quota::daily_status(model, daily_limit_reading(tk::get_var(var_gemini_rpd)));
  tk::configure(quota_lbl, {"-text", quota_line(status.used, status.limit, status.remaining, model)});
}

void SettingsSection::_check_gemini_quota() { _refresh_quota_label(); }

}  // namespace vestaloom::screens::settings
