#include "screens/settings/settings_screen.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "net/browser.h"
#include "net/http_client.h"
#include "pinterest/oauth_pinterest.h"
#include "screens/screen_fixture.h"
#include "store/config.h"
#include "support/clock.h"
#include "support/errors.h"
#include "support/files.h"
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
  // The set-up script writes a Worker address and secret into the file behind the screen's back.
  void script_writes(const std::string& url, const std::string& secret) {
    Config file = stored();
    file["cloudflare_worker_url"] = url;
    file["cloudflare_worker_secret"] = secret;
    vestaloom::testing::write_file(config::CONFIG_PATH(), file.dump(2));
  }
  // What the two Worker 1 fields show, and what the file holds for them.
  using Worker = std::array<std::string, 2>;
  Worker worker_fields() const {
    return {value(after("Worker URL (filled in automatically):")),
            value(after("Worker shared secret (filled in automatically):"))};
  }
  Worker worker_stored() const {
    Config cfg = stored();
    return {cfg["cloudflare_worker_url"].get<std::string>(), cfg["cloudflare_worker_secret"].get<std::string>()};
  }
  void save() {
    dialogs->calls.clear();
    invoke("Save Settings");
  }
  // Scrolls the page (the screen lives in a scrolling canvas) to a fraction of its height.
  void scroll_to(double fraction) {
    std::string canvas = parent_of(parent_of(only("Save Settings")));
    while (!canvas.empty() && tk::call({"winfo", "class", canvas}) != "Canvas") canvas = parent_of(canvas);
    tk::call({canvas, "yview", "moveto", fraction});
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
  EXPECT_EQ(value(only("Allow OpenAI as a text-writing fallback (spends OpenAI credits on titles/descriptions)")), "0");
  EXPECT_EQ(tk::cget(after("Gemini API key (free tier):"), "-show"), "*");
  EXPECT_EQ(tk::cget(after("Worker URL (filled in automatically):"), "-show"), "");
  EXPECT_EQ(tk::cget(after("Pinterest Client Secret:"), "-show"), "*");
  EXPECT_TRUE(worker_rows().empty());
  EXPECT_EQ(slots_line(), "1/10 worker slots used");
  EXPECT_EQ(tk::cget(only("+ Add another Worker"), "-state"), "normal");
  EXPECT_EQ(text_of(pin_line()), "Not connected");
  EXPECT_EQ(tk::cget(pin_line(), "-fg"), "#b0466b");
  screenshot("settings");
  scroll_to(0.3);
  screenshot("settings_middle");
  scroll_to(1.0);
  screenshot("settings_lower");
}

TEST_F(SettingsScreenTest, UnknownStoredValuesShowAsStoredOrAsTheDefault) {
  open_with({{"preferred_text_provider", "mystery"},
             {"gemini_model", "gemini-9-ultra"},
             {"gpt_image_size", "4096x4096"},
             {"gpt_image_quality", "ultra"},
             {"image_model", "dall-e"},
             {"cloudflare_text_model", "cf-gone"},
             {"gpt_image_model", ""},
             {"gemini_rpd_override", 1500},
             {"cloudflare_workers_extra", nullptr},
             {"pinterest_access_token", "tok"},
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

// A FIFO where the program keeps one of its files: each row runs in a child of its own (a
// fresh run of the test up to the row) that an alarm ends if the window waits on the FIFO.
// Opening Settings reads the counter as holding no counts and ends at the settings file as
// for a folder there; Save Settings says why in its error box and makes no backup.
TEST_F(SettingsScreenTest, OpeningSettingsAndSaveSettingsNeverWaitOnAFifo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto make_fifo = [](const fs::path& p) {
    fs::remove(p);
    if (::mkfifo(p.c_str(), 0600) != 0) std::exit(3);
  };
  const auto fifo_kept = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  };
  const auto boxes = [this] {
    std::string out;
    for (const auto& box : dialogs->shown()) out += "[" + box + "]";
    return out;
  };
  EXPECT_EXIT(
      {
        ::alarm(10);
        make_fifo(config::APP_DIR() / "gemini_quota.json");
        open("settings");
        invoke("Check Gemini usage");
        std::fprintf(stderr, "usage line '%s', FIFO kept %d, boxes '%s'\n", quota_line().c_str(),
                     fifo_kept(config::APP_DIR() / "gemini_quota.json"), boxes().c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "usage line '0/250 used today · 250 left  \\(gemini-2\\.5-flash\\)', FIFO kept 1, boxes ''");
  EXPECT_EXIT(
      {
        ::alarm(10);
        make_fifo(config::CONFIG_PATH());
        std::string error = "opened";
        try {
          app->_show_section("settings");
        } catch (const OSError& e) {
          error = error_text(e);
        }
        std::fprintf(stderr, "%s, FIFO kept %d\n", error.c_str(), fifo_kept(config::CONFIG_PATH()));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "OSError: Is a FIFO, not a regular file: '[^']*/\\.vestaloom/config\\.json', FIFO kept 1");
  EXPECT_EXIT(
      {
        ::alarm(10);
        open("settings");
        type(after("Gemini API key (free tier):"), "g-key");
        make_fifo(config::CONFIG_PATH());
        save();
        std::fprintf(stderr, "boxes '%s', FIFO kept %d, backups %zu\n", boxes().c_str(),
                     fifo_kept(config::CONFIG_PATH()), config::backup_files().size());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "boxes '\\[error\\|Vestaloom — Error\\|OSError: Is a FIFO, not a regular file: '[^']*/\\.vestaloom/"
      "config\\.json'\\]', FIFO kept 1, backups 0");
}

// Files far too large for what they should hold (sparse, so they cost no disk): opening
// Settings reads the counter as holding no counts and ends at the settings file with its size,
// as for a FIFO there, and Save Settings says so in its error box, keeping the file and making
// no backup of it.
TEST_F(SettingsScreenTest, OpeningSettingsAndSaveSettingsRefuseAFileFarTooLargeWithItsSize) {
  const auto make_large = [](const fs::path& p) {
    vestaloom::testing::write_file(p, "");
    fs::resize_file(p, files::STATE_FILE_LIMIT + 1);
  };
  const std::string too_large = "OSError: Is too large to read (16.1 MB; at most 16 MB): '";
  make_large(config::APP_DIR() / "gemini_quota.json");
  open("settings");
  EXPECT_EQ(quota_line(), "0/250 used today \u00b7 250 left  (gemini-2.5-flash)");

  make_large(config::CONFIG_PATH());
  try {
    app->_show_section("settings");
    ADD_FAILURE() << "opened";
  } catch (const OSError& e) {
    EXPECT_EQ(error_text(e), too_large + config::CONFIG_PATH().string() + "'");
  }

  vestaloom::testing::write_file(config::CONFIG_PATH(), "{}");
  open("settings");
  make_large(config::CONFIG_PATH());
  save();
  EXPECT_EQ(dialogs->shown(), std::vector<std::string>{"error|Vestaloom \u2014 Error|" + too_large +
                                                       config::CONFIG_PATH().string() + "'"});
  EXPECT_EQ(fs::file_size(config::CONFIG_PATH()), files::STATE_FILE_LIMIT + 1);
  EXPECT_EQ(config::backup_files().size(), 0u);
}

// A valid settings file of exactly the read bound: Save Settings would write more than the next
// start reads, and says so in that read's words before it backs up or replaces anything.
TEST_F(SettingsScreenTest, SaveSettingsRefusesToWriteAFileTheNextStartWouldRefuse) {
  const std::string head = "{\"blob\": \"", tail = "\"}";
  const std::string at_bound = head + std::string(files::STATE_FILE_LIMIT - head.size() - tail.size(), 'x') + tail;
  vestaloom::testing::write_file(config::CONFIG_PATH(), at_bound);
  open("settings");
  save();
  EXPECT_EQ(dialogs->shown(),
            std::vector<std::string>{"error|Vestaloom \u2014 Error|OSError: Is too large to read (16.1 MB; at most "
                                     "16 MB): '" + config::CONFIG_PATH().string() + "'"});
  EXPECT_TRUE(vestaloom::testing::read_file(config::CONFIG_PATH()) == at_bound) << "the file stays byte for byte";
  EXPECT_EQ(config::backup_files().size(), 0u);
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
  const std::vector<std::array<std::string, 3>> typed = {{"Main", "https://a.workers.dev", "s-a"},
                                                         {"NoUrl", "", "s-b"},
                                                         {"NoSecret", "https://c.workers.dev", ""},
                                                         {"", "", ""}};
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
  scroll_to(0.45);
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
  script_writes("https://new.workers.dev", "script-secret");
  EXPECT_EQ(value(after("Worker URL (filled in automatically):")), "");
  type(after("Gemini API key (free tier):"), "g-key");
  save();
  const Worker script{"https://new.workers.dev", "script-secret"};
  EXPECT_EQ(worker_stored(), script);
  EXPECT_EQ(stored()["gemini_api_key"], "g-key");
  EXPECT_EQ(worker_fields(), script);

  Config file = stored();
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
  for (const auto& call : dialogs->calls) EXPECT_TRUE(call.kind == "ok_cancel_costly" || call.kind == "error") << call.kind;
  if (dialogs->calls[0].kind == "ok_cancel_costly") {
    EXPECT_EQ(dialogs->calls[0].title, "Set up Cloudflare Worker");
    EXPECT_EQ(dialogs->calls[1].title, "Switch Cloudflare account");
  }
}

// The live tests against a loopback fake that stands in for Gemini, OpenAI and the Worker.
class LiveButtonsTest : public SettingsScreenTest {
 protected:
  void SetUp() override {
    SettingsScreenTest::SetUp();
    net::set_host_override(std::string(gemini_request::HOST), fake.url());
    net::set_host_override("api.openai.com", fake.url());
    open("settings");
  }
  void TearDown() override {
    net::clear_host_overrides();
    SettingsScreenTest::TearDown();
  }
  bool boxes(std::size_t n) {
    return wait_until([&] { return dialogs->calls.size() >= n; });
  }
  void fill_worker() {
    type(after("Worker URL (filled in automatically):"), " " + fake.url() + " ");
    type(after("Worker shared secret (filled in automatically):"), " " + kSecret + " ");
  }
  const std::string kSecret = "worker-secret-abcdef";
  FakeService fake;
};

TEST_F(LiveButtonsTest, GeminiKeyTestUsesTheTypedKeyAndChangesNothing) {
  invoke("Test Gemini key");
  EXPECT_EQ(dialogs->shown(), std::vector<std::string>{"warning|Gemini|Enter a Gemini API key first."});
  dialogs->calls.clear();
  const std::string before = vestaloom::testing::read_file(config::CONFIG_PATH());
  const std::string usage = quota_line();
  fake.enqueue(200, "{}");
  type(after("Gemini API key (free tier):"), "  typed-key-1234  ");
  invoke("Test Gemini key");
  ASSERT_TRUE(boxes(1));
  EXPECT_EQ(dialogs->shown(), std::vector<std::string>{"info|Gemini key test|✓ Key works with gemini-2.5-flash.\n"
                                                       "(key length: 14 chars)"});
  ASSERT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(fake.requests()[0].header("x-goog-api-key"), "typed-key-1234");
  EXPECT_EQ(vestaloom::testing::read_file(config::CONFIG_PATH()), before);
  EXPECT_EQ(quota_line(), usage);
}

TEST_F(LiveButtonsTest, WorkerTestsWarnWithoutAWorkerAndRunEachClick) {
  invoke("Test Worker");
  invoke("Test Cloudflare Text");
  const std::string warning = "warning|Cloudflare|Set up the Worker first (URL + secret must be filled in).";
  EXPECT_EQ(dialogs->shown(), (std::vector<std::string>{warning, warning}));
  dialogs->calls.clear();
  fill_worker();
  fake.on("/", [](const vestaloom::testing::RecordedRequest&) { return Answer::bytes(200, "image/png", "PNG!"); });
  invoke("Test Worker");
  invoke("Test Worker");
  ASSERT_TRUE(boxes(2));
  const std::string ok = "info|Worker test|✓ Worker works — generated 4 bytes with model 'flux-1-schnell'.";
  EXPECT_EQ(dialogs->shown(), (std::vector<std::string>{ok, ok}));
  for (const auto& r : fake.requests()) EXPECT_EQ(r.header("X-Auth-Token"), kSecret);
  EXPECT_EQ(fake.request_count(), 2u);
}

TEST_F(LiveButtonsTest, CloudflareTextTestShowsThePinTitleAndHidesTheSecret) {
  fill_worker();
  fake.enqueue(200, R"({"content":"{\"image_prompt\":\"p\",\"pin_title\":\"Glow Without Grease\",)"
                    R"(\"pin_description\":\"d\",\"alt_text\":\"a\",\"overlay_text\":\"o\",\"badge_text\":\"b\",)"
                    R"(\"cta_text\":\"c\"}"})");
  invoke("Test Cloudflare Text");
  ASSERT_TRUE(boxes(1));
  EXPECT_EQ(dialogs->shown()[0],
            "info|Cloudflare text test|✓ Cloudflare text works — got a full response with model "
            "'cf-free-llama-3.1-8b'.\n\nPin title: Glow Without Grease");
  fake.enqueue(403, R"({"error":"secret )" + kSecret + R"( refused"})");
  invoke("Test Cloudflare Text");
  ASSERT_TRUE(boxes(2));
  EXPECT_EQ(dialogs->calls[1].kind, "error");
  EXPECT_EQ(dialogs->calls[1].message.rfind("RuntimeError:\n\nCloudflare Worker text HTTP 403: secret ", 0), 0u);
  EXPECT_EQ(dialogs->calls[1].message.find(kSecret), std::string::npos) << dialogs->calls[1].message;
}

TEST_F(LiveButtonsTest, GptImageTestAsksFirstAndADeclineSendsNothing) {
  invoke("Test GPT Image 2");
  EXPECT_EQ(dialogs->shown(), std::vector<std::string>{"warning|GPT Image 2|Add your OpenAI API key first (AI writing "
                                                       "providers section above)."});
  dialogs->calls.clear();
  type(after("OpenAI API key (for GPT Image 2 images, and optionally text below):"), "sk-test-key-9876");
  dialogs->answers = {false};
  invoke("Test GPT Image 2");
  ASSERT_EQ(dialogs->calls.size(), 1u);
  EXPECT_EQ(dialogs->calls[0].kind, "ok_cancel_costly");
  EXPECT_EQ(dialogs->calls[0].title, "GPT Image 2 — this costs money");
  EXPECT_EQ(dialogs->calls[0].message,
            "This sends ONE real request to GPT Image 2 at low quality, 1024x1536 (~$0.005), "
            "billed to your OpenAI account. Continue?");
  tk::update();
  EXPECT_FALSE(fake.wait_for_requests(1, std::chrono::milliseconds(200)));

  fake.enqueue(200, R"({"data":[{"b64_json":"UE5HIQ=="}]})");
  dialogs->answers = {true};
  invoke("Test GPT Image 2");
  ASSERT_TRUE(boxes(3));
  EXPECT_EQ(dialogs->shown()[2],
            "info|GPT Image 2 test|✓ GPT Image 2 works — generated 4 bytes at low quality, "
            "1024x1536 (model 'gpt-image-2').");
  EXPECT_EQ(fake.request_count(), 1u);
}

TEST_F(LiveButtonsTest, ABoxStillComesWhenTheScreenIsGone) {
  fill_worker();
  fake.enqueue(Answer{.status = 200,
                      .headers = {{"Content-Type", "image/png"}},
                      .body = "PNG",
                      .delay = std::chrono::milliseconds(300)});
  invoke("Test Worker");
  app->_show_home();
  ASSERT_TRUE(boxes(1));
  EXPECT_EQ(dialogs->calls[0].title, "Worker test");
}

// Pinterest's redirect comes from a scripted browser; the token endpoint is the loopback fake.
class ScriptedBrowser : public browser::Browser {
 public:
  void open(const std::string& url) override {
    std::lock_guard<std::mutex> lock(mu_);
    opened_.push_back(url);
  }
  std::vector<std::string> opened() const {
    std::lock_guard<std::mutex> lock(mu_);
    return opened_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
};

class ConnectTest : public SettingsScreenTest {
 protected:
  void SetUp() override {
    port = oauth_pinterest::CallbackServer(0).port();
    browser::install(&scripted);
    net::set_host_override("api.pinterest.com", fake.url());
    fake.on("/v5/oauth/token", [](const vestaloom::testing::RecordedRequest&) {
      return Answer::json(200, R"({"access_token":"at-secret-1","refresh_token":"rt-secret-1","expires_in":3600})");
    });
    open_with({{"pinterest_oauth_redirect_port", port}});
  }
  void TearDown() override {
    if (redirect.joinable()) redirect.join();
    net::clear_host_overrides();
    browser::install(nullptr);
    SettingsScreenTest::TearDown();
  }
  void connect(const std::string& id = " my-client ", const std::string& secret = "my-client-secret") {
    type(after("Pinterest Client ID:"), id);
    type(after("Pinterest Client Secret:"), secret);
    invoke("Connect Pinterest (OAuth)");
  }
  // Pinterest sends the browser back with `query`; "{state}" stands for the connect's state.
  void redirect_with(std::string query) {
    ASSERT_TRUE(wait_until([&] { return !scripted.opened().empty(); }));
    std::string auth = scripted.opened().front();
    std::string state;
    for (const auto& [k, v] : net::parse_qsl(auth.substr(auth.find('?') + 1))) {
      if (k == "state") state = v;
    }
    auto at = query.find("{state}");
    if (at != std::string::npos) query.replace(at, 7, state);
    std::string url = oauth_pinterest::redirect_uri(port) + "?" + query;
    redirect = std::thread([url] {
      try {
        net::send(net::Request{.url = url, .timeout = 10});
      } catch (const std::exception&) {
      }
    });
  }
  std::string line() const { return text_of(pin_line()) + " " + tk::cget(pin_line(), "-fg"); }

  int port = 0;
  ScriptedBrowser scripted;
  FakeService fake;
  std::thread redirect;
};

TEST_F(ConnectTest, ConnectStoresTheTokensAndSaysConnected) {
  connect();
  EXPECT_EQ(line(), "Connecting… complete the browser step #d98c1a");
  EXPECT_EQ(stored()["pinterest_client_id"], "my-client");
  redirect_with("code=c0de&state={state}");
  ASSERT_TRUE(wait_until([&] { return !dialogs->calls.empty(); }));
  EXPECT_EQ(dialogs->shown(), std::vector<std::string>{"info|Pinterest|Pinterest connected successfully."});
  EXPECT_EQ(line(), "Connected ✓ #3f8a4f");
  Config cfg = stored();
  EXPECT_EQ(cfg["pinterest_access_token"], "at-secret-1");
  EXPECT_EQ(cfg["pinterest_refresh_token"], "rt-secret-1");
  ASSERT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(fake.requests()[0].header("Authorization"), "Basic bXktY2xpZW50Om15LWNsaWVudC1zZWNyZXQ=");
  EXPECT_NE(scripted.opened()[0].find("redirect_uri=http%3A%2F%2Flocalhost%3A" + std::to_string(port) + "%2Fcallback"),
            std::string::npos);
  open("settings");
  EXPECT_EQ(line(), "Connected #3f8a4f");
}

TEST_F(ConnectTest, ARefusedConnectSaysNotConnectedAndWhy) {
  connect();
  redirect_with("error=access_denied");
  ASSERT_TRUE(wait_until([&] { return !dialogs->calls.empty(); }));
  EXPECT_EQ(dialogs->shown(), std::vector<std::string>{"error|Pinterest|Connection failed: access_denied"});
  EXPECT_EQ(line(), "Not connected #b0466b");
  EXPECT_EQ(stored()["pinterest_access_token"], "");
}

TEST_F(ConnectTest, AFailedTokenSaveIsAFailureNeverConnected) {
  connect();
  fs::remove(config::CONFIG_PATH());
  fs::create_directories(config::CONFIG_PATH() / "in_the_way");
  redirect_with("code=c0de&state={state}");
  ASSERT_TRUE(wait_until([&] { return !dialogs->calls.empty(); }));
  ASSERT_EQ(dialogs->calls.size(), 1u);
  EXPECT_EQ(dialogs->calls[0].kind, "error");
  EXPECT_EQ(dialogs->calls[0].message.rfind("Connection failed: ", 0), 0u);
  EXPECT_EQ(dialogs->calls[0].message.find("at-secret-1"), std::string::npos);
  EXPECT_EQ(line(), "Not connected #b0466b");
}

TEST_F(ConnectTest, AFailedSaveOfTheAppValuesStopsTheConnectAndSaysWhy) {
  fs::remove(config::CONFIG_PATH());
  fs::create_directories(config::CONFIG_PATH() / "in_the_way");
  connect();
  ASSERT_EQ(dialogs->calls.size(), 1u);
  EXPECT_EQ(dialogs->calls[0].title, "Vestaloom — Error");
  EXPECT_EQ(dialogs->calls[0].message.rfind("OSError: ", 0), 0u) << dialogs->calls[0].message;
  EXPECT_EQ(line(), "Not connected #b0466b");
  tk::update();
  EXPECT_TRUE(scripted.opened().empty());
}

TEST_F(ConnectTest, TokensAreStoredAlsoWhenTheScreenIsGone) {
  connect();
  app->_show_home();
  redirect_with("code=c0de&state={state}");
  ASSERT_TRUE(wait_until([&] { return !dialogs->calls.empty(); }));
  EXPECT_EQ(dialogs->shown(), std::vector<std::string>{"info|Pinterest|Pinterest connected successfully."});
  EXPECT_EQ(stored()["pinterest_access_token"], "at-secret-1");
}

// Whichever save takes over what the set-up script wrote, the Worker fields show it, so the next
// "Save Settings" does not count the old fields as an edit and write them over the new Worker.
TEST_F(ConnectTest, EverySaveShowsTheWorkerValuesItKept) {
  struct Case {
    std::string name;
    std::function<void()> before_script, save;
  };
  const std::vector<Case> cases = {
      {"Write with:", {}, [&] { choose(after("Write with:"), "Gemini only"); }},
      {"Save Image Generator choice", {}, [&] { invoke("Save Image Generator choice"); }},
      {"token save at Connect", [&] { connect(); },
       [&] {
         redirect_with("code=c0de&state={state}");
         ASSERT_TRUE(wait_until([&] { return !dialogs->calls.empty(); }));
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = "https://deployed-" + std::to_string(++n) + ".workers.dev";
    const std::string secret = "script-secret-" + std::to_string(n);
    open("settings");
    dialogs->calls.clear();
    if (c.before_script) c.before_script();
    script_writes(url, secret);
    c.save();
    EXPECT_EQ(worker_fields(), (Worker{url, secret}));
    type(after("Gemini API key (free tier):"), "g-key-" + std::to_string(n));
    save();
    EXPECT_EQ(worker_stored(), (Worker{url, secret}));
    EXPECT_EQ(stored()["gemini_api_key"], "g-key-" + std::to_string(n));
  }
}

// A Worker field the user has changed but not saved yet keeps the change over the script's value.
TEST_F(SettingsScreenTest, AnUnsavedWorkerEditSurvivesAnotherSave) {
  open("settings");
  script_writes("https://deployed.workers.dev", "script-secret");
  type(after("Worker URL (filled in automatically):"), "https://typed.workers.dev");
  invoke("Save Image Generator choice");
  const Worker expected{"https://typed.workers.dev", "script-secret"};
  EXPECT_EQ(worker_fields(), expected);
  save();
  EXPECT_EQ(worker_stored(), expected);
}

// Writes of regular files fail (EFBIG) while one lives; the settings file stays readable.
class NoRoomToWrite {
 public:
  NoRoomToWrite() {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = old_;
    tiny.rlim_cur = 1;
    ::setrlimit(RLIMIT_FSIZE, &tiny);
  }
  ~NoRoomToWrite() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  struct rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

// A save that fails after the holder took over the script's values still shows them, so no later
// save writes the old fields back.
TEST_F(SettingsScreenTest, AFailedSaveStillShowsTheWorkerValuesTakenOver) {
  open("settings");
  script_writes("https://deployed.workers.dev", "script-secret");
  {
    NoRoomToWrite full;
    invoke("Save Image Generator choice");
  }
  ASSERT_EQ(dialogs->calls.size(), 1u);
  EXPECT_EQ(dialogs->calls[0].kind, "error");
  const Worker script{"https://deployed.workers.dev", "script-secret"};
  EXPECT_EQ(worker_fields(), script);
  choose(after("Write with:"), "Gemini only");
  save();
  EXPECT_EQ(worker_stored(), script);
}

TEST_F(ConnectTest, WithoutAnAppTheOneTimeQuestionComesAndNothingIsStored) {
  const std::string before = vestaloom::testing::read_file(config::CONFIG_PATH());
  dialogs->answers = {false, true};
  connect("my-client", "   ");
  ASSERT_EQ(dialogs->calls.size(), 1u);
  EXPECT_EQ(dialogs->calls[0].kind, "yes_no");
  EXPECT_EQ(dialogs->calls[0].title, "One-time Pinterest app needed");
  EXPECT_EQ(dialogs->calls[0].message,
            "To connect automatically, Vestaloom needs a free Pinterest app's Client ID and Secret (a one-time step, "
            "like signing into Cloudflare).\n\n1. Create an app at developers.pinterest.com/apps\n2. Set its redirect "
            "URI to:  http://localhost:8721/callback\n3. Copy the Client ID and Secret into the fields here and Save "
            "Settings\n\nOpen the Pinterest developer page now?");
  EXPECT_TRUE(scripted.opened().empty());
  invoke("Connect Pinterest (OAuth)");
  EXPECT_EQ(scripted.opened(), std::vector<std::string>{"https://developers.pinterest.com/apps/"});
  EXPECT_EQ(vestaloom::testing::read_file(config::CONFIG_PATH()), before);
  EXPECT_EQ(line(), "Not connected #b0466b");
}

}  // namespace
}  // namespace vestaloom::screens::settings
