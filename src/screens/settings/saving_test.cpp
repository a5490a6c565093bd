/*
 * Checks the saving rules on plain values, with no window or settings holder involved. The cases
 * follow a value both ways: from a settings dictionary to the screen texts, and from edited texts
 * back into a dictionary. The live lines and the numbering of the extra Worker rows are checked as
 * exact texts, so a change of wording has to be made here as well.
 */
#include "screens/settings/saving.h"

#include <gtest/gtest.h>

#include <limits>

#include "screens/settings/worker_rows.h"

namespace vestaloom::screens::settings {
namespace {

// Covers the three outcomes: a plain number, 0 for text that is not one, and the nearest end of
// the range for too many digits.
TEST(DailyLimitReading, WholeNumbersWithSignAndBlanksElseZero) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // "- 5" gives 0 because the blank after the sign is not a digit, while blanks around the number
  // are trimmed. The 19-digit cases sit right at the edge: ...807 is read exactly, ...808 is held
  // to the maximum, and -...808 is still read exactly as the minimum.
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"", 0},
      {"   ", 0},
      {"abc", 0},
      {"2.5", 0},
      {"1e3", 0},
      {"+", 0},
      {"- 5", 0},
      {" 12 ", 12},
      {"300", 300},
      {"+40", 40},
      {"-5", -5},
      {"007", 7},
      {"\t15\n", 15},
      {"123456789012345678901234567890", max},
      {"-123456789012345678901234567890", min},
      {"9223372036854775807", max},
      {"9223372036854775808", max},
      {"-9223372036854775808", min},
  };
  // The input is printed in quotes on failure so that blank cases can be told apart.
  for (const auto& [text, expected] : cases) EXPECT_EQ(daily_limit_reading(text), expected) << '"' << text << '"';
}

// An empty key, an unknown key, a number and null all lead to the automatic label, each by falling
// through to the first table entry.
TEST(ProviderLabels, StoredKeyToLabelAndBack) {
  const auto& labels = PROVIDER_LABELS();
  const std::string autolabel = "Auto (try Gemini first, fall back automatically)";
  EXPECT_EQ(provider_label(labels, Config("anthropic")), "Anthropic only");
  EXPECT_EQ(provider_label(labels, Config("")), autolabel);
  EXPECT_EQ(provider_label(labels, Config("mistral")), autolabel);
  EXPECT_EQ(provider_label(labels, Config(3)), autolabel);
  EXPECT_EQ(provider_label(labels, Config()), autolabel);
  // Going through the whole table also proves the labels differ, since provider_key stops at the
  // first match.
  for (const auto& [key, label] : labels) EXPECT_EQ(provider_key(labels, label), key);
  EXPECT_EQ(provider_key(labels, "Something else"), "");
}

// An empty dictionary makes every lookup miss, so what remains are the fallback values alone. The
// seven typed fields have none and stay empty.
TEST(ShownValues, MissingKeysShowTheScreensOwnDefaults) {
  ScreenValues v = shown_values(Config::object());
  EXPECT_EQ(v.preferred_label, "Auto (try Gemini first, fall back automatically)");
  EXPECT_EQ(v.gemini_model, "gemini-2.5-flash");
  EXPECT_EQ(v.gemini_rpd, "0");
  EXPECT_FALSE(v.openai_text_fallback);
  EXPECT_EQ(v.image_provider, "cloudflare");
  EXPECT_EQ(v.gpt_image_model, "gpt-image-2");
  EXPECT_EQ(v.gpt_size, "1024x1536");
  EXPECT_EQ(v.gpt_quality, "low");
  EXPECT_EQ(v.image_model, "flux-1-schnell");
  EXPECT_EQ(v.cloudflare_text_model, "cf-free-llama-3.1-8b");
  EXPECT_TRUE(v.extra_rows.empty());
  ASSERT_EQ(v.fields.size(), 7u);
  for (const auto& f : v.fields) EXPECT_EQ(f.second, "");
}

// Separates values that are shown as stored from those replaced when unknown. "gemini-9-ultra" and
// "4096x4096" stay, while "mystery" and "cf-gone" fall back.
TEST(ShownValues, UnknownStoredValuesShowAsTheScreenSays) {
  Config cfg = {{"preferred_text_provider", "mystery"},
                {"gemini_model", "gemini-9-ultra"},
                {"gpt_image_size", "4096x4096"},
                {"gpt_image_quality", "ultra"},
                {"image_model", "dall-e"},
                {"cloudflare_text_model", "cf-gone"},
                {"gpt_image_model", ""},
                {"gemini_rpd_override", 1500},
                {"cloudflare_workers_extra", nullptr},
                {"openai_text_fallback", true},
                {"gemini_api_key", "k-123"}};
  ScreenValues v = shown_values(cfg);
  EXPECT_EQ(v.preferred_label, "Auto (try Gemini first, fall back automatically)");
  EXPECT_EQ(v.gemini_model, "gemini-9-ultra");
  EXPECT_EQ(v.gpt_size, "4096x4096");
  EXPECT_EQ(v.gpt_quality, "ultra");
  EXPECT_EQ(v.image_model, "dall-e");
  EXPECT_EQ(v.cloudflare_text_model, "cf-free-llama-3.1-8b");
  // The key is present with an empty text, so the fallback model name must not appear.
  EXPECT_EQ(v.gpt_image_model, "");
  // Stored as a number, shown as text without a decimal point.
  EXPECT_EQ(v.gemini_rpd, "1500");
  // The stored null is not an array and therefore yields no rows.
  EXPECT_TRUE(v.extra_rows.empty());
  EXPECT_TRUE(v.openai_text_fallback);
  EXPECT_EQ(v.field("gemini_api_key"), "k-123");
}

// Row numbers are the position plus 2. "Third" is at position 2 and reported as 4; the empty row
// at position 3 uses up 5 without a report; "Fifth" and "Sixth" become 6 and 7.
TEST(ExtraWorkers, CompleteRowsStoredInOrderOthersReportedUnlessWhollyEmpty) {
  ExtraWorkers out = extra_workers({
      {" Main ", " https://a.workers.dev ", " s1 "},
      {"", "https://b.workers.dev", "s2"},
      {"Third", "https://c.workers.dev", "  "},
      {"", "", ""},
      {"Fifth", "", "s5"},
      {"Sixth", "", ""},
      {"", "https://b.workers.dev", "s2"},
  });
  ASSERT_EQ(out.entries.size(), 3u);
  // Comparing the dumped text also fixes the order of the members: label, url, secret.
  EXPECT_EQ(out.entries[0].dump(), R"({"label":"Main","url":"https://a.workers.dev","secret":"s1"})");
  EXPECT_EQ(out.entries[1].dump(), R"({"label":"","url":"https://b.workers.dev","secret":"s2"})");
  // The last row repeats the second, and both are stored, because rows are not checked against
  // each other.
  EXPECT_EQ(out.entries[2], out.entries[1]);
  ASSERT_EQ(out.skipped.size(), 3u);
  EXPECT_EQ(out.skipped[0].number, 4);
  EXPECT_EQ(out.skipped[0].reason, "no shared secret");
  EXPECT_EQ(out.skipped[1].number, 6);
  EXPECT_EQ(out.skipped[1].reason, "no URL");
  EXPECT_EQ(out.skipped[2].number, 7);
  EXPECT_EQ(out.skipped[2].reason, "no URL and no shared secret");
  EXPECT_EQ(saved_message(out.skipped),
            "Settings saved.\n\nThese extra Workers were not saved (each needs both a URL and a shared secret):\n"
            "Worker 4: no shared secret\nWorker 6: no URL\nWorker 7: no URL and no shared secret");
  EXPECT_EQ(saved_message({}), "Settings saved.");
}

// Starts with keys the screen does not show, to prove that a save changes the dictionary in place
// and does not rebuild it.
TEST(ApplySave, EachValueStoredAsTheScreenReadsIt) {
  Config cfg = {{"provider_order", {"gemini"}}, {"pinterest_access_token", "tok"}, {"future_key", 1}};
  // Begins from the fallback values so that members not set below still hold something sensible.
  ScreenValues v = shown_values(Config::object());
  // Blanks are put around several texts on purpose, to tell trimmed values from those stored as
  // they are.
  v.fields = {{"gemini_api_key", "  g-key  "},   {"anthropic_api_key", "a"},
              {"openai_api_key", " o "},         {"cloudflare_worker_url", " https://w.dev/ "},
              {"cloudflare_worker_secret", "s"}, {"pinterest_client_id", " id "},
              {"pinterest_client_secret", "cs"}};
  v.gemini_model = " gemini-x ";
  v.gemini_rpd = " 12 ";
  v.openai_text_fallback = true;
  v.image_model = " sdxl-base ";
  v.cloudflare_text_model = "cf-free-qwen3-30b";
  v.preferred_label = "Gemini only";
  v.image_provider = "gpt_image_2";
  v.gpt_image_model = "  gpt-image-1  ";
  v.gpt_size = "4096x4096";
  v.gpt_quality = " high";
  v.extra_rows = {{"x", "https://x.dev", "sx"}, {"y", "https://y.dev", ""}};
  auto skipped = apply_save(cfg, v);
  EXPECT_EQ(skipped.size(), 1u);
  EXPECT_EQ(cfg["gemini_api_key"], "g-key");
  EXPECT_EQ(cfg["openai_api_key"], "o");
  EXPECT_EQ(cfg["cloudflare_worker_url"], "https://w.dev/");
  EXPECT_EQ(cfg["pinterest_client_id"], "id");
  // The blanks survive here, as they do for the image model and the quality, because these come
  // from choices and are not trimmed. The GPT image model is trimmed like the typed fields.
  EXPECT_EQ(cfg["gemini_model"], " gemini-x ");
  // " 12 " is stored as the number 12, not as text.
  EXPECT_EQ(cfg["gemini_rpd_override"], 12);
  EXPECT_EQ(cfg["openai_text_fallback"], true);
  EXPECT_EQ(cfg["image_model"], " sdxl-base ");
  EXPECT_EQ(cfg["cloudflare_text_model"], "cf-free-qwen3-30b");
  EXPECT_EQ(cfg["preferred_text_provider"], "gemini");
  EXPECT_EQ(cfg["image_provider"], "gpt_image_2");
  EXPECT_EQ(cfg["gpt_image_model"], "gpt-image-1");
  EXPECT_EQ(cfg["gpt_image_size"], "4096x4096");
  EXPECT_EQ(cfg["gpt_image_quality"], " high");
  // Worker "y" has no secret, so one of the two rows is stored and the other is the single skipped
  // row counted above.
  EXPECT_EQ(cfg["cloudflare_workers_extra"].size(), 1u);
  // Keys the screen does not show are left as they were.
  EXPECT_EQ(cfg["provider_order"], Config({"gemini"}));
  EXPECT_EQ(cfg["pinterest_access_token"], "tok");
  EXPECT_EQ(cfg["future_key"], 1);

  // The narrower saves start from empty dictionaries, so the size or the dump shows at once if
  // either writes a key beyond its own.
  Config only_image = Config::object();
  apply_image_provider(only_image, v);
  EXPECT_EQ(only_image.size(), 4u);
  Config only_provider = Config::object();
  apply_preferred_provider(only_provider, PROVIDER_LABELS(), "Auto (try Gemini first, fall back automatically)");
  EXPECT_EQ(only_provider.dump(), R"({"preferred_text_provider":""})");
}

// A size without a price gives an empty line, which clears the label instead of leaving an old
// price standing.
TEST(LiveLines, PriceAndUsage) {
  EXPECT_EQ(gpt_cost_line("1024x1536", "low"), "≈ $0.005 per image at low quality, 1024x1536");
  EXPECT_EQ(gpt_cost_line("1024x1024", "high"), "≈ $0.211 per image at high quality, 1024x1024");
  EXPECT_EQ(gpt_cost_line("1536x1024", "medium"), "≈ $0.041 per image at medium quality, 1536x1024");
  EXPECT_EQ(gpt_cost_line("4096x4096", "low"), "");
  EXPECT_EQ(quota_line(0, 250, 250, "gemini-2.5-flash"), "0/250 used today · 250 left  (gemini-2.5-flash)");
}

// The extra rows begin at Worker 2, matching the numbers extra_workers reports. The slot count
// includes the main Worker, so 9 extra rows make 10 of 10; with 8 there is room for one more, with
// 9 there is none.
TEST(WorkerRows, CaptionsSlotsAndLimit) {
  EXPECT_EQ(worker_caption(0), "Worker 2:");
  EXPECT_EQ(worker_caption(8), "Worker 10:");
  EXPECT_EQ(slot_count_text(0), "1/10 worker slots used");
  EXPECT_EQ(slot_count_text(9), "10/10 worker slots used");
  EXPECT_TRUE(can_add_row(8));
  EXPECT_FALSE(can_add_row(9));
  EXPECT_EQ(limit_text(),
            "Vestaloom supports up to 10 Cloudflare Workers total (this one plus 9 more). Remove one below to add a "
            "different one.");
}

}  // namespace
}  // namespace vestaloom::screens::settings
