// What the Settings screen shows for a settings dictionary and what each of its fields becomes
// when saved: plain values in, plain values out, so every rule is checked without a window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/config.h"

namespace vestaloom::screens::settings {

using config::Config;

// Provider key and the label "Write with:" shows for it, in list order; "" is automatic choice.
using ProviderLabels = std::vector<std::pair<std::string, std::string>>;
const ProviderLabels& PROVIDER_LABELS();
// The label for a stored preferred_text_provider; the Auto label for anything not in the table.
std::string provider_label(const ProviderLabels& labels, const Config& stored);
// The key of a shown label; "" (automatic) for a text that is none of the labels.
std::string provider_key(const ProviderLabels& labels, std::string_view label);

// The seven text fields, in the order the screen makes them (and saves them).
const std::vector<std::string>& FIELD_KEYS();

// The daily limit entry's text as a number: a whole decimal number with an optional sign and
// blanks around it; anything else is 0. Digits beyond the 64-bit range are held to that range.
std::int64_t daily_limit_reading(std::string_view text);

// One extra Worker row as typed.
struct WorkerRowText {
  std::string label, url, secret;
};

// Everything the screen shows, as texts and truth values.
struct ScreenValues {
  std::vector<std::pair<std::string, std::string>> fields;  // FIELD_KEYS order
  std::string preferred_label;
  std::string gemini_model;
  std::string gemini_rpd;
  bool openai_text_fallback = false;
  std::string image_provider;
  std::string gpt_image_model;
  std::string gpt_size;
  std::string gpt_quality;
  std::string image_model;
  std::vector<WorkerRowText> extra_rows;
  std::string cloudflare_text_model;

  const std::string& field(std::string_view key) const;
};

// A stored value as its text field shows it ("" when the key is missing).
std::string shown_text(const Config& cfg, const std::string& key);

// What a freshly built screen shows for the dictionary (the values used when keys are missing).
ScreenValues shown_values(const Config& cfg);

// The extra Worker list as "Save Settings" stores it, and the rows it leaves out.
struct SkippedRow {
  int number;  // the n of "Worker {n}:"
  std::string reason;
};
struct ExtraWorkers {
  Config entries = Config::array();
  std::vector<SkippedRow> skipped;  // rows with something typed but no URL or no secret
};
ExtraWorkers extra_workers(const std::vector<WorkerRowText>& rows);

// "Save Settings": writes every key the screen shows into cfg, in the screen's order; returns
// the rows left out of the extra Worker list.
std::vector<SkippedRow> apply_save(Config& cfg, const ScreenValues& v);
// The "Write with:" choice alone.
void apply_preferred_provider(Config& cfg, const ProviderLabels& labels, std::string_view label);
// The four image generator settings alone ("Save Image Generator choice").
void apply_image_provider(Config& cfg, const ScreenValues& v);

// "Settings saved.", followed by the left-out rows and why, when there are any.
std::string saved_message(const std::vector<SkippedRow>& skipped);

// The OpenAI price line; empty when the pair has no price.
std::string gpt_cost_line(const std::string& size, const std::string& quality);
// The Gemini usage line.
std::string quota_line(std::int64_t used, std::int64_t limit, std::int64_t remaining, const std::string& model);

}  // namespace vestaloom::screens::settings
