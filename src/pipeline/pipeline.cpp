#include "pipeline/pipeline.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "image/cf_worker_pool.h"
#include "image/image_gen.h"
#include "overlay/image_ops.h"
#include "overlay/overlay.h"
#include "overlay/styles.h"
#include "store/db.h"
#include "support/errors.h"
#include "support/pystr.h"
#include "text/llm_providers.h"
#include "text/prompt_builder.h"

namespace vestaloom::pipeline {

namespace {

using config::Config;

// A setting as text; the default when the key is missing. A stored value is used unchanged
// (numbers and booleans in their text form).
std::string setting(const Config& cfg, const char* key, const std::string& fallback) {
  if (!cfg.is_object() || !cfg.contains(key)) return fallback;
  const auto& v = cfg[key];
  return v.is_string() ? v.get<std::string>() : pystr::str(v);
}

// Like setting(), but an empty stored value counts as missing too.
std::string setting_or_default(const Config& cfg, const char* key, const std::string& fallback) {
  std::string v = setting(cfg, key, "");
  return v.empty() ? fallback : v;
}

// A pin size setting: a whole number of pixels (an integral number, or text holding one), at
// least 1 and at most the largest picture composition accepts. Anything else is the pin's
// error, never a value wrapped into range.
int size_setting(const Config& cfg, const char* key, int fallback) {
  if (!cfg.is_object() || !cfg.contains(key)) return fallback;
  const auto& v = cfg[key];
  std::optional<long double> value;
  if (v.is_number_unsigned()) {
    value = static_cast<long double>(v.get<std::uint64_t>());
  } else if (v.is_number_integer()) {
    value = static_cast<long double>(v.get<std::int64_t>());
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && std::trunc(d) == d) value = d;
  } else if (v.is_string()) {
    const std::string text = pystr::strip(v.get<std::string>());
    const std::size_t digits = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (digits < text.size() && text.size() - digits <= 18 &&
        text.find_first_not_of("0123456789", digits) == std::string::npos)
      value = std::stold(text);
  }
  if (!value || *value < 1 || *value > static_cast<long double>(overlay::kMaxPixels)) {
    throw ValueError(std::string("setting ") + key + " must be a whole number of pixels, not " +
                     (v.is_string() ? v.get<std::string>() : pystr::str(v)));
  }
  return static_cast<int>(*value);
}

bool bool_setting(const Config& cfg, const char* key, bool fallback) {
  if (!cfg.is_object() || !cfg.contains(key)) return fallback;
  return pystr::truthy(cfg[key]);
}

std::vector<std::string> toggle_pieces(const std::string& toggles) {
  std::vector<std::string> out;
  for (auto& piece : pystr::split(toggles, ",")) {
    if (!piece.empty()) out.push_back(piece);
  }
  return out;
}

// A metadata text; "" for a key the provider did not return.
std::string meta_text(const llm_providers::PinMetadata& meta, const char* key) {
  if (!meta.is_object() || !meta.contains(key) || meta[key].is_null()) return "";
  return meta[key].is_string() ? meta[key].get<std::string>() : pystr::str(meta[key]);
}

std::string cost_note(const std::optional<double>& usd) {
  if (!usd) return "";
  char buf[32];
  std::snprintf(buf, sizeof buf, " (~$%.3f)", *usd);
  return buf;
}

struct Run {
  std::int64_t pin_id;
  const Config& cfg;
  StageFn stage;
  LogFn log;

  std::string image_bytes(const std::string& prompt) const {
    if (setting(cfg, "image_provider", "cloudflare") == "gpt_image_2") {
      std::string size = setting(cfg, "gpt_image_size", "1024x1536");
      std::string quality = setting(cfg, "gpt_image_quality", "low");
      log("Generating image via GPT Image 2 (paid, OpenAI) — " + quality + " quality, " + size +
          cost_note(image_gen::estimate_gpt_image_cost(size, quality)) + "…");
      return image_gen::generate_pin_image_gpt(prompt, setting(cfg, "openai_api_key", ""), size, quality,
                                               setting(cfg, "gpt_image_model", image_gen::GPT_IMAGE_MODEL));
    }
    log("Generating image via Cloudflare Worker…");
    auto call = [this, &prompt](const std::string& url, const std::string& secret) {
      return image_gen::generate_pin_image(prompt, url, secret, size_setting(cfg, "pin_width", 1000),
                                           size_setting(cfg, "pin_height", 1500),
                                           setting(cfg, "image_model", "flux-1-schnell"));
    };
    return cf_worker_pool::generate_image_with_failover(cfg, call, log);
  }

  void guarded(const db::PinRow& row, const std::string& niche, const std::string& style) const {
    stage("Writing text (AI)");
    db::update_pin(pin_id, {{"status", "generating_meta"}, {"error", ""}});
    // A size no picture can have fails here, before any service is asked (and paid) for work.
    overlay::check_size(size_setting(cfg, "pin_width", 1000), size_setting(cfg, "pin_height", 1500),
                        "the pin size");

    std::string preferred = setting_or_default(cfg, "preferred_text_provider", "");
    auto [meta, provider] = llm_providers::generate_with_fallback(
        row.title, cfg, preferred.empty() ? std::nullopt : std::optional<std::string>(preferred), niche, log);

    std::string custom = pystr::strip(row.custom_prompt.value_or(""));
    std::string toggles = pystr::strip(row.custom_prompt_toggles.value_or(""));
    if (!custom.empty() || !toggles.empty()) {
      meta["image_prompt"] =
          prompt_builder::build_ai_image_prompt(custom, row.title, niche, toggle_pieces(toggles), cfg, log);
    }
    auto text = [&meta](const char* key) { return meta_text(meta, key); };
    db::update_pin(pin_id, {{"status", "generating_image"},
                            {"provider_used", provider},
                            {"image_prompt", text("image_prompt")},
                            {"pin_title", text("pin_title")},
                            {"pin_description", text("pin_description")},
                            {"alt_text", text("alt_text")},
                            {"overlay_text", text("overlay_text")},
                            {"badge_text", text("badge_text")},
                            {"cta_text", text("cta_text")}});

    stage("Generating image");
    std::string bytes = image_bytes(text("image_prompt"));

    stage("Overlaying text");
    overlay::OverlayTexts texts{{"headline", text("overlay_text")}, {"badge", text("badge_text")},
                                {"cta", text("cta_text")}};
    auto img = overlay::process_pin_image(
        bytes, texts, style, niche, setting(cfg, "watermark_text", ""), bool_setting(cfg, "watermark_enabled", false),
        {size_setting(cfg, "pin_width", 1000), size_setting(cfg, "pin_height", 1500)},
        setting(cfg, "overlay_font_path", ""));
    std::string path = overlay::save_pin_image(img, OUTPUT_DIR(), image_file_name(pin_id, row.title));
    db::update_pin(pin_id, {{"status", "ready"}, {"image_path", path}, {"error", ""}});

    stage("Ready");
    log("✓ Ready: " + path);
  }
};

}  // namespace

std::filesystem::path OUTPUT_DIR() { return config::APP_DIR() / "output"; }

std::string image_file_name(std::int64_t pin_id, const std::string& title) {
  std::u32string safe;
  for (char32_t c : pystr::to_u32(title)) safe.push_back(pystr::is_alnum(c) ? c : U'_');
  if (safe.size() > 60) safe.resize(60);
  return std::to_string(pin_id) + "_" + pystr::to_utf8(safe);
}

void generate_single_pin(std::int64_t pin_id, const config::Config& cfg, const StageFn& on_stage, const LogFn& log) {
  // Callbacks belong to the caller (often a window): their failures must not fail the pin.
  StageFn stage = [&on_stage](const std::string& s) {
    if (!on_stage) return;
    try {
      on_stage(s);
    } catch (...) {
    }
  };
  LogFn _log = [&log](const std::string& msg) {
    if (!log) return;
    try {
      log(msg);
    } catch (...) {
    }
  };

  std::optional<db::PinRow> row = db::get_pin(pin_id);
  if (!row) return;
  std::string niche = setting_or_default(cfg, "default_niche", "general");
  if (row->niche && !row->niche->empty()) niche = *row->niche;
  std::string style = setting_or_default(cfg, "default_style", "auto");
  if (row->style && !row->style->empty()) style = *row->style;

  Run run{pin_id, cfg, stage, _log};
  try {
    run.guarded(*row, niche, style);
  } catch (const std::exception& e) {
    std::string msg = error_text(e);
    db::update_pin(pin_id, {{"status", "error"}, {"error", msg}});
    stage("Failed");
    _log("✗ FAILED: " + msg);
  }
}

}  // namespace vestaloom::pipeline
