#include "screens/settings/settings_screen.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>

#include "net/browser.h"
#include "net/http_client.h"
#include "pinterest/oauth_pinterest.h"
#include "screens/screen_fixture.h"
#include "store/config.h"
#include "support/clock.h"
#include "support/pyjson.h"
#include "testing/fake_service.h"
#include "testing/temp_home.h"
#include "text/gemini_quota.h"
#include "text/gemini_request.h"
#include "tk/interp.h"

namespace vestaloom::screens::settings {
namespace {

namespace fs = std::filesystem;
using config::Config;
using vestaloom::testing::Answer;
using vestaloom::testing::FakeService;

const std::string kAuto = "Auto (try Gemini first, fall back automatically)";

class SettingsScreenTest : public testing::ScreenTest {
 protected:
  // Starts the program over a settings file holding `settings` and opens Settings.
  void open_with(const Config& settings) {
    start([&](const fs::path& dir) { vestaloom::testing::write_file(dir / "config.json", settings.dump(2)); });
    open("settings");
  }
  std::string parent_of(const std::string& w) const { return tk::call({"winfo", "parent", w}); }
  std::string sibling(const std::string& w, int offset) const {
    auto kids = tk::children(parent_of(w));
    for (std::size_t i = 0; i < kids.size(); ++i) {
      if (kids[i] == w) return kids.at(static_cast<std::size_t>(static_cast<int>(i) + offset));
    }
    return "";
  }
  // The widget right after a caption: a field's entry, a row's combobox.
  std::string after(const std::string& caption) const { return sibling(only(caption), 1); }
  std::string variable(const std::string& w) const {
    std::string cls = tk::call({"winfo", "class", w});
    return tk::cget(w, cls == "TCheckbutton" || cls == "TRadiobutton" ? "-variable" : "-textvariable");
  }
  std::string value(const std::string& w) const { return tk::get_var(variable(w)); }
  void type(const std::string& w, const std::string& text) { tk::set_var(variable(w), text); }
  void choose(const std::string& combo, const std::string& text) {
    type(combo, text);
    tk::call({"event", "generate", combo, "<<ComboboxSelected>>"});
    tk::update();
  }
  std::string text_of(const std::string& w) const { return tk::cget(w, "-text"); }
  std::string quota_line() const { return text_of(sibling(parent_of(only("Daily limit override (0 = auto):")), 1)); }
  std::string price_line() const { return text_of(sibling(parent_of(only("Size:")), 1)); }
  std::string slots_line() const { return text_of(sibling(only("+ Add another Worker"), 1)); }
  std::string pin_line() const { return sibling(only("Connect Pinterest (OAuth)"), 1); }
  std::vector<std::string> worker_rows() const {
    return tk::children(sibling(parent_of(only("+ Add another Worker")), -1));
  }
  Config stored() const { return *config::read_settings_file(config::CONFIG_PATH()); }
  void save() {
    dialogs->calls.clear();
    invoke("Save Settings");
  }
  // Scrolls the page to its end (the screen lives in a scrolling canvas).
  void scroll_to_end() {
    std::string canvas = parent_of(parent_of(only("Save Settings")));
    while (!canvas.empty() && tk::call({"winfo", "class", canvas}) != "Canvas") canvas = parent_of(canvas);
    tk::call({canvas, "yview", "moveto", "1.0"});
    tk::update();
  }
};

TEST_F(SettingsScreenTest, FromAnEmptyHomeEveryPanelShowsTheDefaults) {
  open("settings");
  for (const char* title : {"✍  AI writing providers", "🖼  Image Generator", "🖼  AI images (Cloudflare Worker)",
                            "📌  Pinterest publishing"}) {
    EXPECT_EQ(find_text(title).size(), 1u) << title;
  }
  EXPECT_EQ(value(after("Write with:")), kAuto);
  EXPECT_EQ(value(after("Free Gemini model:")), "gemini-2.5-flash");
  EXPECT_EQ(value(after("Daily limit override (0 = auto):")), "0");
  EXPECT_EQ(quota_line(), "0/250 used today · 250 left  (gemini-2.5-flash)");
  EXPECT_EQ(value(after("GPT Image model:")), "gpt-image-2");
  EXPECT_EQ(value(after("Size:")), "1024x1536");
  EXPECT_EQ(value(after("Quality:")), "low");
  EXPECT_EQ(price_line(), "≈ $0.005 per image at low quality, 1024x1536");
  EXPECT_EQ(value(after("Image model:")), "flux-1-schnell");
  EXPECT_EQ(value(after("Text model:")), "cf-free-llama-3.1-8b");
  EXPECT_EQ(value(only("Cloudflare Worker — free (Workers AI, daily allowance)")), "cloudflare");
  EXPECT_EQ(value(only("Allow OpenAI as a text-writing fallback (spends OpenAI credits on titles/descriptions)")),
            "0");
  EXPECT_EQ(tk::cget(after("Gemini API key (free tier):"), "-show"), "*");
  EXPECT_EQ(tk::cget(after("Worker URL (filled in automatically):"), "-show"), "");
  EXPECT_EQ(tk::cget(after("Pinterest Client Secret:"), "-show"), "*");
  EXPECT_TRUE(worker_rows().empty());
  EXPECT_EQ(slots_line(), "1/10 worker slots used");
  EXPECT_EQ(tk::cget(only("+ Add another Worker"), "-state"), "normal");
  EXPECT_EQ(text_of(pin_line()), "Not connected");
  EXPECT_EQ(tk::cget(pin_line(), "-fg"), "#b0466b");
  screenshot("settings");
  scroll_to_end();
  screenshot("settings_lower");
}

TEST_F(SettingsScreenTest, UnknownStoredValuesShowAsStoredOrAsTheDefault) {
  open_with({{"preferred_text_provider", "mystery"}, {"gemini_model", "gemini-9-ultra"},
             {"gpt_image_size", "4096x4096"},       {"gpt_image_quality", "ultra"},
             {"image_model", "dall-e"},              {"cloudflare_text_model", "cf-gone"},
             {"gpt_image_model", ""},                {"gemini_rpd_override", 1500},
             {"cloudflare_workers_extra", nullptr},  {"pinterest_access_token", "tok"},
             {"pinterest_oauth_redirect_port", 9999}});
  EXPECT_EQ(value(after("Write with:")), kAuto);
  EXPECT_EQ(value(after("Free Gemini model:")), "gemini-9-ultra");
  EXPECT_EQ(value(after("Daily limit override (0 = auto):")), "1500");
  EXPECT_EQ(quota_line(), "0/1500 used today · 1500 left  (gemini-9-ultra)");
  EXPECT_EQ(value(after("GPT Image model:")), "");
  EXPECT_EQ(value(after("Size:")), "4096x4096");
  EXPECT_EQ(value(after("Quality:")), "ultra");
  EXPECT_EQ(price_line(), "");
  EXPECT_EQ(value(after("Image model:")), "dall-e");
  EXPECT_EQ(value(after("Text model:")), "cf-free-llama-3.1-8b");
  EXPECT_TRUE(worker_rows().empty());
  EXPECT_EQ(text_of(pin_line()), "Connected");
  EXPECT_EQ(tk::cget(pin_line(), "-fg"), "#3f8a4f");
  // The note names the documented port whatever port is stored.
  EXPECT_EQ(find_text("OAuth is the recommended one-click connect. No Pinterest password ever touches Vestaloom.\n"
                      "Set your Pinterest app's redirect URI to  http://localhost:8721/callback")
                .size(),
            1u);

  save();
  Config cfg = stored();
  EXPECT_EQ(cfg["gemini_model"], "gemini-9-ultra");
  EXPECT_EQ(cfg["cloudflare_text_model"], "cf-free-llama-3.1-8b");
  EXPECT_EQ(cfg["gpt_image_size"], "4096x4096");
  EXPECT_EQ(cfg["cloudflare_workers_extra"], Config::array());
  EXPECT_EQ(cfg["pinterest_access_token"], "tok");
  EXPECT_EQ(cfg["pinterest_oauth_redirect_port"], 9999);
}

TEST_F(SettingsScreenTest, UsageLineFollowsTheLimitEntryAndTheModel) {
  gemini_quota::record_request("gemini-2.0-flash");
  gemini_quota::record_request("gemini-2.0-flash");
  open("settings");
  choose(after("Free Gemini model:"), "gemini-2.0-flash");
  EXPECT_EQ(quota_line(), "2/200 used today · 198 left  (gemini-2.0-flash)");
  std::string limit = after("Daily limit override (0 = auto):");
  type(limit, "1");
  tk::call({"focus", "-force", limit});
  tk::call({"event", "generate", limit, "<KeyRelease>", "-keysym", "1"});
  tk::update();
  EXPECT_EQ(quota_line(), "2/1 used today · 0 left  (gemini-2.0-flash)");
  gemini_quota::record_request("gemini-2.0-flash");
  invoke("Check Gemini usage");
  EXPECT_EQ(quota_line(), "3/1 used today · 0 left  (gemini-2.0-flash)");
  choose(after("Quality:"), "high");
  choose(after("Size:"), "1024x1024");
  EXPECT_EQ(price_line(), "≈ $0.211 per image at high quality, 1024x1024");
  EXPECT_TRUE(dialogs->calls.empty());
}

TEST_F(SettingsScreenTest, AnUnreadableUsageCounterLeavesTheLineEmptyAndTheScreenWhole) {
  start([](const fs::path& dir) { fs::create_directories(dir / "gemini_quota.json" / "in_the_way"); });
  open("settings");
  EXPECT_EQ(quota_line(), "");
  EXPECT_EQ(find_text("Save Settings").size(), 1u);
  invoke("Check Gemini usage");
  ASSERT_EQ(dialogs->calls.size(), 1u);
  EXPECT_EQ(dialogs->calls[0].kind, "error");
}


TEST_F(SettingsScreenTest, SaveStoresEachFieldAsItsRuleSays) {
  open("settings");
  type(after("Gemini API key (free tier):"), "  g-key-1234  ");
  type(after("OpenAI API key (for GPT Image 2 images, and optionally text below):"), " sk-openai ");
  type(after("Pinterest Client ID:"), " client ");
  type(after("GPT Image model:"), "  gpt-image-1  ");
  type(after("Image model:"), "sdxl-base");
  type(only("GPT Image 2 — PAID (OpenAI, priced per image below)"), "gpt_image_2");
  type(only("Allow OpenAI as a text-writing fallback (spends OpenAI credits on titles/descriptions)"), "1");
  const std::vector<std::pair<std::string, std::int64_t>> limits = {
      {"abc", 0}, {" 12 ", 12}, {"", 0}, {"123456789012345678901234567890", std::numeric_limits<std::int64_t>::max()}};
  for (const auto& [text, expected] : limits) {
    type(after("Daily limit override (0 = auto):"), text);
    save();
    EXPECT_EQ(stored()["gemini_rpd_override"], expected) << '"' << text << '"';
    EXPECT_EQ(dialogs->shown(), std::vector<std::string>{"info|Vestaloom|Settings saved."});
  }
  Config cfg = stored();
  EXPECT_EQ(cfg["gemini_api_key"], "g-key-1234");
  EXPECT_EQ(cfg["openai_api_key"], "sk-openai");
  EXPECT_EQ(cfg["pinterest_client_id"], "client");
  EXPECT_EQ(cfg["gpt_image_model"], "gpt-image-1");
  EXPECT_EQ(cfg["image_model"], "sdxl-base");
  EXPECT_EQ(cfg["image_provider"], "gpt_image_2");
  EXPECT_EQ(cfg["openai_text_fallback"], true);
  EXPECT_EQ(cfg["preferred_text_provider"], "");
  // The field keeps what was typed.
  EXPECT_EQ(value(after("Gemini API key (free tier):")), "  g-key-1234  ");
}

TEST_F(SettingsScreenTest, WriteWithIsStoredTheMomentItIsChosen) {
  open("settings");
  for (const auto& [key, label] : PROVIDER_LABELS()) {
    choose(after("Write with:"), label);
    EXPECT_EQ(stored()["preferred_text_provider"], key) << label;
  }
  EXPECT_TRUE(dialogs->calls.empty());
}

TEST_F(SettingsScreenTest, ImageGeneratorChoiceStoresOnlyItsFourSettings) {
  open("settings");
  type(after("Gemini API key (free tier):"), "not-saved-yet");
  type(only("GPT Image 2 — PAID (OpenAI, priced per image below)"), "gpt_image_2");
  choose(after("Quality:"), "medium");
  invoke("Save Image Generator choice");
  EXPECT_EQ(dialogs->shown(), std::vector<std::string>{"info|Vestaloom|Image Generator choice saved."});
  Config cfg = stored();
  EXPECT_EQ(cfg["image_provider"], "gpt_image_2");
  EXPECT_EQ(cfg["gpt_image_model"], "gpt-image-2");
  EXPECT_EQ(cfg["gpt_image_size"], "1024x1536");
  EXPECT_EQ(cfg["gpt_image_quality"], "medium");
  EXPECT_EQ(cfg["gemini_api_key"], "");
}

TEST_F(SettingsScreenTest, ExtraWorkerRowsWithoutUrlOrSecretAreLeftOutAndNamed) {
  open("settings");
  for (int i = 0; i < 4; ++i) invoke("+ Add another Worker");
  const std::vector<std::array<std::string, 3>> typed = {
      {"Main", "https://a.workers.dev", "s-a"}, {"NoUrl", "", "s-b"}, {"NoSecret", "https://c.workers.dev", ""}, {"", "", ""}};
  auto rows = worker_rows();
  ASSERT_EQ(rows.size(), 4u);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    auto cells = tk::children(rows[r]);
    for (int c = 0; c < 3; ++c) type(cells[static_cast<std::size_t>(c) + 1], typed[r][static_cast<std::size_t>(c)]);
  }
  save();
  EXPECT_EQ(stored()["cloudflare_workers_extra"].dump(),
            R"([{"label":"Main","url":"https://a.workers.dev","secret":"s-a"}])");
  EXPECT_EQ(dialogs->shown(),
            std::vector<std::string>{"info|Vestaloom|Settings saved.\n\nThese extra Workers were not saved (each needs "
                                     "both a URL and a shared secret):\nWorker 3: no URL\nWorker 4: no shared secret"});
  EXPECT_EQ(worker_rows().size(), 4u);
  open("settings");
  ASSERT_EQ(worker_rows().size(), 1u);
  EXPECT_EQ(value(tk::children(worker_rows()[0])[2]), "https://a.workers.dev");
  EXPECT_EQ(tk::cget(tk::children(worker_rows()[0])[3], "-show"), "*");
}

TEST_F(SettingsScreenTest, RowsAddUpToNineAndRenumberWhenOneIsRemoved) {
  open("settings");
  for (int i = 0; i < 9; ++i) invoke("+ Add another Worker");
  auto rows = worker_rows();
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(text_of(tk::children(rows.front())[0]), "Worker 2:");
  EXPECT_EQ(text_of(tk::children(rows.back())[0]), "Worker 10:");
  EXPECT_EQ(slots_line(), "10/10 worker slots used");
  EXPECT_EQ(tk::cget(only("+ Add another Worker"), "-state"), "disabled");
  scroll_to_end();
  screenshot("settings_rows");

  for (int i = 0; i < 5; ++i) tk::call({tk::children(worker_rows().back()).back(), "invoke"});
  rows = worker_rows();
  ASSERT_EQ(rows.size(), 4u);
  for (std::size_t i = 0; i < rows.size(); ++i) type(tk::children(rows[i])[2], "https://w" + std::to_string(i + 2));
  tk::call({tk::children(rows[1]).back(), "invoke"});
  tk::update();
  rows = worker_rows();
  ASSERT_EQ(rows.size(), 3u);
  std::vector<std::string> captions, urls;
  for (const auto& row : rows) {
    captions.push_back(text_of(tk::children(row)[0]));
    urls.push_back(value(tk::children(row)[2]));
  }
  EXPECT_EQ(captions, (std::vector<std::string>{"Worker 2:", "Worker 3:", "Worker 4:"}));
  EXPECT_EQ(urls, (std::vector<std::string>{"https://w2", "https://w4", "https://w5"}));
  EXPECT_EQ(slots_line(), "4/10 worker slots used");
  EXPECT_EQ(tk::cget(only("+ Add another Worker"), "-state"), "normal");
  EXPECT_TRUE(dialogs->calls.empty());
}

TEST_F(SettingsScreenTest, WorkerValuesTheSetUpScriptWroteAppearAndSurviveASave) {
  open("settings");
  // The set-up script writes the file while the screen is open.
  Config file = stored();
  file["cloudflare_worker_url"] = "https://new.workers.dev";
  file["cloudflare_worker_secret"] = "script-secret";
  vestaloom::testing::write_file(config::CONFIG_PATH(), file.dump(2));
  EXPECT_EQ(value(after("Worker URL (filled in automatically):")), "");
  type(after("Gemini API key (free tier):"), "g-key");
  save();
  Config cfg = stored();
  EXPECT_EQ(cfg["cloudflare_worker_url"], "https://new.workers.dev");
  EXPECT_EQ(cfg["cloudflare_worker_secret"], "script-secret");
  EXPECT_EQ(cfg["gemini_api_key"], "g-key");
  EXPECT_EQ(value(after("Worker URL (filled in automatically):")), "https://new.workers.dev");
  EXPECT_EQ(value(after("Worker shared secret (filled in automatically):")), "script-secret");

  file = stored();
  file["cloudflare_worker_url"] = "https://newer.workers.dev";
  vestaloom::testing::write_file(config::CONFIG_PATH(), file.dump(2));
  open("settings");
  EXPECT_EQ(value(after("Worker URL (filled in automatically):")), "https://newer.workers.dev");
}

TEST_F(SettingsScreenTest, AFailedSaveSaysSoAndNeverSaved) {
  open("settings");
  type(after("Gemini API key (free tier):"), "g-key");
  fs::remove(config::CONFIG_PATH());
  fs::create_directories(config::CONFIG_PATH() / "in_the_way");
  for (const char* button : {"Save Settings", "Save Image Generator choice"}) {
    dialogs->calls.clear();
    invoke(button);
    ASSERT_EQ(dialogs->calls.size(), 1u) << button;
    EXPECT_EQ(dialogs->calls[0].kind, "error");
    EXPECT_EQ(dialogs->calls[0].title, "Vestaloom — Error");
    EXPECT_EQ(dialogs->calls[0].message.rfind("OSError: ", 0), 0u) << dialogs->calls[0].message;
  }
  dialogs->calls.clear();
  choose(after("Write with:"), "Gemini only");
  ASSERT_EQ(dialogs->calls.size(), 1u);
  EXPECT_EQ(dialogs->calls[0].kind, "error");
}

TEST_F(SettingsScreenTest, WorkerSetUpButtonsLaunchTheSetUp) {
  open("settings");
  dialogs->answers = {false, false};
  invoke("Set up Cloudflare Worker (one-time)");
  invoke("Switch Cloudflare account");
  ASSERT_EQ(dialogs->calls.size(), 2u);
  for (const auto& call : dialogs->calls) EXPECT_TRUE(call.kind == "ok_cancel" || call.kind == "error") << call.kind;
  if (dialogs->calls[0].kind == "ok_cancel") {
    EXPECT_EQ(dialogs->calls[0].title, "Set up Cloudflare Worker");
    EXPECT_EQ(dialogs->calls[1].title, "Switch Cloudflare account");
  }
}

}  // namespace
}  // namespace vestaloom::screens::settings
