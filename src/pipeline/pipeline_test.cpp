#include "pipeline/pipeline.h"

#include <gtest/gtest.h>

#include <mutex>

#include <sys/stat.h>

#include "image/cf_worker_pool.h"
#include "image/image_gen.h"
#include "net/http_client.h"
#include "overlay/image_ops.h"
#include "overlay/png_writer.h"
#include "store/db.h"
#include "support/base64.h"
#include "support/pystr.h"
#include "support/pyjson.h"
#include "testing/fake_service.h"
#include "testing/temp_home.h"
#include "text/prompt_builder.h"

namespace vestaloom::pipeline {
namespace {

using pyjson::Json;
using testing::Answer;
using testing::FakeService;
using testing::RecordedRequest;

const char* kGeminiKey = "AIzaSy-gemini-key-0001";
const char* kWorkerSecret = "worker-secret-0002";
const char* kOpenAIKey = "sk-openai-key-0003";

Json metadata(const std::string& title, bool complete = true) {
  Json m = {{"image_prompt", "a bright kitchen scene for " + title},
            {"pin_title", title + " — the pin"},
            {"pin_description", "All about " + title},
            {"alt_text", "Photo of " + title}};
  if (complete) {
    m["overlay_text"] = "Easy " + title;
    m["badge_text"] = "NEW";
    m["cta_text"] = "Read more";
  }
  return m;
}

std::string photo_png(int w = 1024, int h = 1536) {
  overlay::RgbImage img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto* p = img.at(x, y);
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = 120;
    }
  return overlay::encode_png(img, 1);
}

// One fake plays Gemini (through the host seam) and the user's Worker (its own address).
// A title containing "Fallback" gets a Gemini answer that lacks keys; one containing
// "Broken" gets a refused image.
class PinRoad : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    net::set_host_override("generativelanguage.googleapis.com", svc_.url());
    net::set_host_override("api.openai.com", svc_.url());
    png_ = photo_png();
    svc_.on("/v1beta/models/", [](const RecordedRequest& r) {
      std::string title = title_in(r.body);
      Json meta = metadata(title, title.find("Fallback") == std::string::npos);
      return Answer::json(200, pyjson::dumps(Json{{"candidates", {{{"content", {{"parts", {{{"text", pyjson::dumps(meta)}}}}}}}}}}));
    });
    svc_.on("/worker/text", [](const RecordedRequest& r) {
      return Answer::json(200, pyjson::dumps(Json{{"content", pyjson::dumps(metadata(title_in(r.body)))}}));
    });
    svc_.on("/worker", [this](const RecordedRequest& r) {
      if (r.body.find("Broken") != std::string::npos)
        return Answer::json(401, "{\"error\": \"bad token " + std::string(kWorkerSecret) + "\"}");
      return Answer::bytes(200, "image/png", png_);
    });
    db::init_db();
  }
  void TearDown() override { net::clear_host_overrides(); }

  // The pin title the services were asked about, read from the request body.
  static std::string title_in(const std::string& body) {
    for (const char* t : {"Broken Oven Fix", "Fallback Soup", "Café Crème Brûlée", "Weeknight Pasta"})
      if (body.find(t) != std::string::npos || body.find(pyjson::dumps(Json(t))) != std::string::npos) return t;
    return "Unknown";
  }

  Json cfg() const {
    Json c = config::DEFAULT_CONFIG();
    c["gemini_api_key"] = kGeminiKey;
    c["cloudflare_worker_url"] = svc_.url() + "/worker";
    c["cloudflare_worker_secret"] = kWorkerSecret;
    c["openai_api_key"] = kOpenAIKey;
    return c;
  }

  struct Outcome {
    std::vector<std::string> stages, logs;
  };
  Outcome run(std::int64_t id, const Json& c) {
    Outcome o;
    generate_single_pin(
        id, c, [&](const std::string& s) { o.stages.push_back(s); }, [&](const std::string& l) { o.logs.push_back(l); });
    return o;
  }

  std::string base64_png() const { return base64::encode(png_); }

  FakeService svc_;
  std::string png_;
};

TEST_F(PinRoad, ThreeTitlesBecomeReadyPinsAndABrokenImageBecomesAnError) {
  auto ids = db::add_titles({"Weeknight Pasta", "Fallback Soup", "Café Crème Brûlée"});
  std::vector<std::string> all_logs;
  for (auto id : ids) {
    Outcome o = run(id, cfg());
    EXPECT_EQ(o.stages, (std::vector<std::string>{"Writing text (AI)", "Generating image", "Overlaying text", "Ready"}));
    all_logs.insert(all_logs.end(), o.logs.begin(), o.logs.end());
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto row = db::get_pin(ids[i]).value();
    EXPECT_EQ(row.status, "ready") << row.title << ": " << row.error.value_or("");
    EXPECT_EQ(row.error, "");
    EXPECT_EQ(row.provider_used, i == 1 ? "cloudflare" : "gemini");
    EXPECT_EQ(row.pin_title, row.title + " — the pin");
    EXPECT_EQ(row.overlay_text, "Easy " + row.title);
    ASSERT_TRUE(row.image_path);
    std::filesystem::path p(*row.image_path);
    EXPECT_EQ(p.parent_path(), OUTPUT_DIR());
    EXPECT_EQ(p.filename().string(), image_file_name(ids[i], row.title) + ".png");
    auto decoded = overlay::decode_image(testing::read_file(p));
    EXPECT_EQ(decoded.width, 1000);
    EXPECT_EQ(decoded.height, 1500);
  }
  EXPECT_EQ(std::filesystem::path(*db::get_pin(ids[2])->image_path).filename().string(),
            std::to_string(ids[2]) + "_Caf\xC3\xA9_Cr\xC3\xA8me_Br\xC3\xBBl\xC3\xA9" "e.png");

  auto broken = db::add_titles({"Broken Oven Fix"}).at(0);
  Outcome o = run(broken, cfg());
  all_logs.insert(all_logs.end(), o.logs.begin(), o.logs.end());
  auto row = db::get_pin(broken).value();
  EXPECT_EQ(row.status, "error");
  EXPECT_EQ(row.error.value_or("").rfind("ImageGenError: Worker returned HTTP 401: ", 0), 0u) << *row.error;
  EXPECT_EQ(row.pin_title, "Broken Oven Fix — the pin");  // texts of the earlier step stay
  EXPECT_FALSE(row.image_path);
  EXPECT_EQ(o.stages.back(), "Failed");
  EXPECT_EQ(o.logs.back(), "✗ FAILED: " + *row.error);

  std::string db_bytes = testing::read_file(db::DB_PATH());
  std::string log_text;
  for (auto& l : all_logs) log_text += l + "\n";
  for (const char* secret : {kGeminiKey, kWorkerSecret, kOpenAIKey}) {
    EXPECT_EQ(db_bytes.find(secret), std::string::npos) << secret;
    EXPECT_EQ(log_text.find(secret), std::string::npos) << secret;
  }
}

TEST_F(PinRoad, FailureAtEachStepLeavesTheRowAsExpected) {
  struct Case {
    const char* name;
    std::function<void(Json&)> setup;
    const char* error_prefix;
    bool texts_stored;
  };
  std::vector<Case> cases = {
      {"no text provider", [](Json& c) { c["gemini_api_key"] = ""; c["cloudflare_worker_url"] = ""; c["openai_api_key"] = ""; },
       "RuntimeError: ", false},
      {"no image Worker", [](Json& c) { c["cloudflare_worker_secret"] = ""; c["gemini_api_key"] = kGeminiKey; },
       "ImageGenError: No Cloudflare Worker URL/secret configured.", true},
      {"OpenAI without key", [](Json& c) { c["image_provider"] = "gpt_image_2"; c["openai_api_key"] = ""; },
       "ImageGenError: No OpenAI API key configured.", true},
      {"image bytes that are no picture", [this](Json& c) { (void)c; png_ = "not an image"; }, "ValueError: ", true},
      {"a truncated picture", [this](Json& c) { (void)c; png_ = photo_png(200, 300); png_.resize(png_.size() / 2); },
       "ValueError: ", true},
      {"output folder blocked", [this](Json& c) {
         (void)c;
         png_ = photo_png(200, 300);
         testing::write_file(OUTPUT_DIR(), "a file where the folder should be");
       }, "", true},
  };
  for (auto& c : cases) {
    Json conf = cfg();
    c.setup(conf);
    auto id = db::add_titles({"Weeknight Pasta"}).at(0);
    Outcome o = run(id, conf);
    auto row = db::get_pin(id).value();
    EXPECT_EQ(row.status, "error") << c.name;
    EXPECT_EQ(row.error.value_or("").rfind(c.error_prefix, 0), 0u) << c.name << ": " << row.error.value_or("");
    EXPECT_EQ(row.pin_title.has_value(), c.texts_stored) << c.name;
    EXPECT_EQ(o.stages.back(), "Failed") << c.name;
    EXPECT_EQ(o.logs.back(), "✗ FAILED: " + row.error.value_or("")) << c.name;
  }
}

// A FIFO at the Worker state file holds no marks: the run neither waits for a writer when it
// reads the marks nor writes over the FIFO when Worker 1 runs out, and the picture is made by
// Worker 2.
TEST_F(PinRoad, AFifoWorkerStateCountsAsNoMarksAndTheImageIsStillMade) {
  // A child of its own (a fresh run of this test up to here), ended by an alarm if it waits.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  svc_.on("/spent", [](const RecordedRequest&) {
    return Answer::json(400, R"({"error": "4006: you have used up your daily free allocation"})");
  });
  Json conf = cfg();
  conf["cloudflare_worker_url"] = svc_.url() + "/spent";
  conf["cloudflare_workers_extra"] = Json::array({Json{{"label", ""}, {"url", svc_.url() + "/worker"}, {"secret", "s2"}}});
  const std::filesystem::path state = cf_worker_pool::STATE_PATH();
  std::filesystem::create_directories(state.parent_path());
  ASSERT_EQ(::mkfifo(state.c_str(), 0600), 0);
  auto id = db::add_titles({"Weeknight Pasta"}).at(0);
  EXPECT_EXIT(
      {
        ::alarm(30);
        run(id, conf);
        auto row = db::get_pin(id).value();
        struct stat st {};
        const bool fifo_kept = ::lstat(state.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
        const std::string image_from = svc_.requests().back().path;
        svc_.stop();  // the child leaves no thread of the stand-in running at its exit
        std::fprintf(stderr, "status %s, error '%s', FIFO kept: %d, image from %s\n", row.status.c_str(),
                     row.error.value_or("").c_str(), fifo_kept, image_from.c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "status ready, error '', FIFO kept: 1, image from /worker");
}

TEST_F(PinRoad, ASizeSettingThatIsNoWholeNumberInRangeFailsBeforeAnyServiceIsAsked) {
  const Json bad[] = {1e10, 4294968296LL, 0, -1500, 1500.5, "abc", "12 34", true, "99999999999",
                      pyjson::big_int("123456789012345678901234567890")};
  for (const Json& value : bad) {
    for (const char* key : {"pin_width", "pin_height"}) {
      Json conf = cfg();
      conf[key] = value;
      const std::size_t before = svc_.request_count();
      auto id = db::add_titles({"Weeknight Pasta"}).at(0);
      run(id, conf);
      auto row = db::get_pin(id).value();
      EXPECT_EQ(row.status, "error") << key << "=" << value.dump();
      EXPECT_EQ(row.error.value_or("").rfind("ValueError: ", 0), 0u) << row.error.value_or("");
      EXPECT_EQ(svc_.request_count(), before) << key << "=" << value.dump();
    }
  }
  // Whole numbers given as text or as an integral real number still count.
  Json conf = cfg();
  conf["pin_width"] = " 500 ";
  conf["pin_height"] = 750.0;
  auto id = db::add_titles({"Weeknight Pasta"}).at(0);
  run(id, conf);
  auto row = db::get_pin(id).value();
  ASSERT_EQ(row.status, "ready") << row.error.value_or("");
  auto decoded = overlay::decode_image(testing::read_file(*row.image_path));
  EXPECT_EQ(decoded.width, 500);
  EXPECT_EQ(decoded.height, 750);
}

TEST_F(PinRoad, MissingRowCallsNothingAndWritesNothing) {
  bool called = false;
  generate_single_pin(424242, cfg(), [&](const std::string&) { called = true; }, [&](const std::string&) { called = true; });
  EXPECT_FALSE(called);
  EXPECT_TRUE(db::get_all_pins().empty());
}

TEST_F(PinRoad, OnlyTheExactProviderWordChoosesOpenAI) {
  svc_.on("/v1/images/generations", [this](const RecordedRequest&) {
    return Answer::json(200, pyjson::dumps(Json{{"data", {{{"b64_json", base64_png()}}}}}));
  });
  struct Case { const char* value; const char* log_start; } cases[] = {
      {"gpt_image_2", "Generating image via GPT Image 2 (paid, OpenAI) — low quality, 1024x1536 (~$0.005)…"},
      {"GPT_IMAGE_2", "Generating image via Cloudflare Worker…"},
      {"", "Generating image via Cloudflare Worker…"},
  };
  for (const auto& c : cases) {
    Json conf = cfg();
    conf["image_provider"] = c.value;
    auto id = db::add_titles({"Weeknight Pasta"}).at(0);
    Outcome o = run(id, conf);
    EXPECT_EQ(db::get_pin(id)->status, "ready") << c.value;
    EXPECT_NE(std::find(o.logs.begin(), o.logs.end(), c.log_start), o.logs.end()) << c.value;
  }
  Json conf = cfg();
  conf["image_provider"] = "gpt_image_2";
  conf["gpt_image_size"] = "512x512";
  auto id = db::add_titles({"Weeknight Pasta"}).at(0);
  Outcome o = run(id, conf);
  EXPECT_NE(std::find(o.logs.begin(), o.logs.end(), "Generating image via GPT Image 2 (paid, OpenAI) — low quality, 512x512…"),
            o.logs.end());
}

TEST_F(PinRoad, TogglesAreSplitAtCommasAndReplaceTheModelsPrompt) {
  Json conf = cfg();
  conf["gemini_api_key"] = "";  // the Worker writes the texts; the prompt comes from the local template
  auto id = db::add_titles({"Weeknight Pasta"}, std::nullopt, std::nullopt, "", "food", "", "  a, b,,c ").at(0);
  run(id, conf);
  auto row = db::get_pin(id).value();
  EXPECT_EQ(row.status, "ready") << row.error.value_or("");
  EXPECT_EQ(row.image_prompt, prompt_builder::build_custom_image_prompt("", "food", {"a", " b", "c"}));
}

TEST_F(PinRoad, ThrowingCallbacksChangeNothing) {
  auto id = db::add_titles({"Weeknight Pasta"}).at(0);
  generate_single_pin(
      id, cfg(), [](const std::string&) { throw std::runtime_error("stage"); },
      [](const std::string&) { throw 42; });
  EXPECT_EQ(db::get_pin(id)->status, "ready");
}

TEST(ImageFileName, KeepsLettersAndNumbersOnly) {
  struct Case { const char* title; const char* name; } cases[] = {
      {"Best Café in Zürich", "7_Best_Caf\xC3\xA9_in_Z\xC3\xBCrich"},
      {"東京 2024!", "7_\xE6\x9D\xB1\xE4\xBA\xAC_2024_"},
      {"e\xCC\x81t\xC3\xA9", "7_e_t\xC3\xA9"},  // combining accent becomes "_"
      {"Tacos \xF0\x9F\x8C\xAE night", "7_Tacos___night"},
      {"../../etc/passwd", "7_______etc_passwd"},
  };
  for (const auto& c : cases) EXPECT_EQ(image_file_name(7, c.title), c.name) << c.title;
  std::string long_title(70, 'x');
  EXPECT_EQ(image_file_name(12, long_title), "12_" + std::string(60, 'x'));
  std::string wide;
  for (int i = 0; i < 65; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(pystr::length(image_file_name(1, wide)), 62u);
}

}  // namespace
}  // namespace vestaloom::pipeline
