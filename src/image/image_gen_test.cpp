#include "image/image_gen.h"

#include <gtest/gtest.h>

#include <vector>

#include "net/http_client.h"
#include "support/base64.h"
#include "support/clock.h"
#include "support/pyjson.h"
#include "support/pystr.h"
#include "testing/fake_service.h"

namespace vestaloom::image_gen {
namespace {

using testing::Answer;
using testing::FakeService;

class RecordingSleeper : public clock::Sleeper {
 public:
  void sleep(clock::Seconds s) override { waits.push_back(s.count()); }
  std::vector<double> waits;
};

class ImageClientTest : public ::testing::Test {
 protected:
  void SetUp() override { clock::set_sleeper(&sleeper_); }
  void TearDown() override {
    clock::set_sleeper(nullptr);
    net::clear_host_overrides();
  }
  RecordingSleeper sleeper_;
  FakeService svc_;
};

TEST(Round8, HalvesGoToEvenAndSizesClamp) {
  std::pair<double, int> cases[] = {{1000, 1000}, {1500, 1504}, {1004, 1008}, {1012, 1008},
                                    {1020, 1024}, {100, 256},   {2000, 1536}, {1000.4, 1000}};
  for (auto [in, out] : cases) EXPECT_EQ(_round8(in), out) << in;
}

TEST(PreparePrompt, CutsInCodePoints) {
  EXPECT_EQ(pystr::length(COMPOSITION_SUFFIX), 119u);
  std::string accented;
  for (int i = 0; i < 1400; ++i) accented += "\xC3\xA9";  // é, two bytes each
  std::string p = prepare_prompt(accented);
  EXPECT_EQ(pystr::length(p), 1500u);
  EXPECT_EQ(p.substr(accented.size()), std::string(COMPOSITION_SUFFIX).substr(0, 100));
  EXPECT_EQ(prepare_prompt(" x "), std::string(" x ") + COMPOSITION_SUFFIX);
  EXPECT_EQ(prepare_prompt(std::string(1600, 'a')), std::string(1500, 'a'));
}

TEST_F(ImageClientTest, SendsTheWorkerRequest) {
  svc_.enqueue(Answer::bytes(200, "image/png", "PNGDATA"));
  EXPECT_EQ(generate_pin_image("a cat", svc_.url() + "/", "s3cret", 1000, 1500, ""), "PNGDATA");
  auto r = svc_.requests().at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.header("X-Auth-Token"), "s3cret");
  auto body = pyjson::loads(r.body);
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"prompt", "width", "height", "negative_prompt"}));
  EXPECT_EQ(body["width"], 1000);
  EXPECT_EQ(body["height"], 1504);
  EXPECT_EQ(body["negative_prompt"], NEGATIVE_PROMPT);
}

TEST_F(ImageClientTest, ChecksComeBeforeAnyRequest) {
  struct Case { std::string prompt, url, secret, message; } cases[] = {
      {"x", "", "s", "No Cloudflare Worker URL configured. Use Settings > Set up Cloudflare Worker."},
      {"x", "u", "", "No Cloudflare Worker shared secret configured."},
      {"  ", "u", "s", "Empty image prompt."},
  };
  for (const auto& c : cases) {
    try {
      generate_pin_image(c.prompt, c.url, c.secret);
      ADD_FAILURE();
    } catch (const ImageGenError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(svc_.request_count(), 0u);
}

struct WorkerCase {
  const char* name;
  std::vector<Answer> answers;
  const char* kind;         // expected error kind, "" for success
  std::string message_start;
  std::vector<double> waits;
};

TEST_F(ImageClientTest, WorkerAnswerTable) {
  const std::string deep = "{\"error\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  std::vector<WorkerCase> cases = {
      {"200 json", {Answer::json(200, "{\"error\": \"4006 limit\"}")}, "ImageGenError",
       "Worker did not return an image (application/json): {\"error\": \"4006 limit\"}", {}},
      {"200 empty image", {Answer::bytes(200, "image/png", "")}, "ImageGenError", "Worker returned an empty image", {}},
      {"quota on 429", {Answer::json(429, "{\"error\": \"You have USED UP YOUR DAILY free allocation\"}")},
       "QuotaExhaustedError", "Cloudflare's daily Workers AI allowance is used up.", {}},
      {"quota code on 502", {Answer::json(502, "{\"error\": \"AiError: 4006: daily\"}")}, "QuotaExhaustedError",
       "Cloudflare's daily", {}},
      {"code inside a bigger number", {Answer::json(401, "{\"error\": \"id 14006\"}")}, "ImageGenError",
       "Worker returned HTTP 401: id 14006", {}},
      {"error body nested too deep for the reader", {Answer::json(400, deep)}, "ImageGenError",
       "Worker returned HTTP 400: {\"error\": [[[", {}},
      {"401 empty body", {Answer::text(401, "")}, "ImageGenError", "Worker returned HTTP 401: ", {}},
      {"502 three times", {Answer::text(502, "bad"), Answer::text(502, "bad"), Answer::text(502, "bad gateway")},
       "ImageGenError", "Image generation kept failing after 3 attempts. Last response: HTTP 502: bad gateway. A persistent 502",
       {2, 4, 8}},
      {"json error empty uses body", {Answer::json(400, "{\"error\": \"\"}")}, "ImageGenError",
       "Worker returned HTTP 400: {\"error\": \"\"}", {}},
      {"upper-case image type", {Answer::bytes(200, "Image/PNG", "x")}, "", "", {}},
  };
  for (auto& c : cases) {
    FakeService svc;
    for (auto& a : c.answers) svc.enqueue(a);
    sleeper_.waits.clear();
    try {
      std::string bytes = generate_pin_image("p", svc.url(), "secret-value");
      EXPECT_STREQ(c.kind, "") << c.name;
      EXPECT_FALSE(bytes.empty());
    } catch (const ImageGenError& e) {
      EXPECT_STREQ(e.kind(), c.kind) << c.name;
      EXPECT_EQ(std::string(e.what()).substr(0, c.message_start.size()), c.message_start) << c.name << ": " << e.what();
    }
    EXPECT_EQ(sleeper_.waits, c.waits) << c.name;
  }
}

TEST_F(ImageClientTest, NoAnswerIsRetriedAfterAWait) {
  int dead_port;
  {
    FakeService gone;
    dead_port = gone.port();
  }
  EXPECT_THROW(generate_pin_image("p", "http://127.0.0.1:" + std::to_string(dead_port) + "/", "sec", 1000, 1500,
                                  "", 1, 2),
               ImageGenError);
  EXPECT_EQ(sleeper_.waits, std::vector<double>{2});
  Answer dropped;
  dropped.drop = true;
  svc_.enqueue(dropped);
  svc_.enqueue(Answer::bytes(200, "image/jpeg", "JPEG"));
  sleeper_.waits.clear();
  EXPECT_EQ(generate_pin_image("p", svc_.url(), "sec"), "JPEG");
  EXPECT_EQ(sleeper_.waits, std::vector<double>{2});
}

TEST_F(ImageClientTest, SecretEchoedByTheWorkerNeverReachesTheMessage) {
  svc_.enqueue(Answer::json(403, "{\"error\": \"bad token abcd-1234-secret\"}"));
  try {
    generate_pin_image("p", svc_.url(), "abcd-1234-secret");
    ADD_FAILURE();
  } catch (const ImageGenError& e) {
    EXPECT_EQ(std::string(e.what()).find("abcd-1234-secret"), std::string::npos);
  }
}

TEST_F(ImageClientTest, SecretAcrossTheCutIsRemovedWhole) {
  // A 43-character secret that starts at character 296 of a detail cut to 300 characters.
  const std::string secret = "Zq3vT8xLm2Pw9sKd4Rb7Nc1Hy6Gf5Ja0Ue8Wi3Ol7Xt";
  const std::string before(295, 'x');
  const std::string long_text = before + secret + "tail";
  struct Case {
    const char* name;
    Answer answer;
    std::string message;
  };
  const Case cases[] = {
      {"text body", Answer::text(400, long_text), "Worker returned HTTP 400: " + before + "tail"},
      {"error member", Answer::json(400, "{\"error\": \"" + long_text + "\"}"), "Worker returned HTTP 400: " + before + "tail"},
      {"not an image", Answer::text(200, long_text), "Worker did not return an image (text/plain; charset=utf-8): " + before + "tail"},
  };
  for (const auto& c : cases) {
    svc_.enqueue(c.answer);
    try {
      generate_pin_image("p", svc_.url(), secret, 1000, 1500, "", 1);
      ADD_FAILURE() << c.name;
    } catch (const ImageGenError& e) {
      EXPECT_EQ(std::string(e.what()).find(secret.substr(0, 4)), std::string::npos) << c.name << ": " << e.what();
      EXPECT_EQ(e.what(), c.message) << c.name;
    }
  }
}

TEST(GptPrices, LookupIsExact) {
  EXPECT_EQ(estimate_gpt_image_cost("1024x1536", "low"), 0.005);
  EXPECT_EQ(estimate_gpt_image_cost("1024x1024", "high"), 0.211);
  EXPECT_EQ(estimate_gpt_image_cost("1024x1536", "Low"), std::nullopt);
  EXPECT_EQ(estimate_gpt_image_cost("512x512", "ultra"), std::nullopt);
}

class GptTest : public ImageClientTest {
 protected:
  void SetUp() override {
    ImageClientTest::SetUp();
    net::set_host_override("api.openai.com", svc_.url());
  }
};

TEST_F(GptTest, CoercesSizeAndQualityAndDecodesBase64) {
  svc_.enqueue(Answer::json(200, "{\"data\": [{\"b64_json\": \"" + base64::encode("IMG") + "\"}]}"));
  EXPECT_EQ(generate_pin_image_gpt("p", "sk-key", "512x512", "ultra", ""), "IMG");
  auto r = svc_.requests().at(0);
  EXPECT_EQ(r.path, "/v1/images/generations");
  EXPECT_EQ(r.header("Authorization"), "Bearer sk-key");
  auto body = pyjson::loads(r.body);
  EXPECT_EQ(body["size"], "1024x1536");
  EXPECT_EQ(body["quality"], "low");
  EXPECT_EQ(body["model"], "");
  EXPECT_EQ(body["n"], 1);
  EXPECT_EQ(body.find("negative_prompt"), body.end());
}

TEST_F(GptTest, FetchesTheReturnedHttpsAddress) {
  FakeService cdn;
  net::set_host_override("cdn.example.test", cdn.url());
  cdn.enqueue(Answer::bytes(200, "application/octet-stream", "FROMURL"));
  svc_.enqueue(Answer::json(200, "{\"data\": [{\"b64_json\": \"\", \"url\": \"https://cdn.example.test/i.png\"}]}"));
  EXPECT_EQ(generate_pin_image_gpt("p", "sk"), "FROMURL");
  EXPECT_EQ(cdn.requests().at(0).header("Authorization"), "");
}

TEST_F(GptTest, RetriesWithWaitsOnlyBetweenAttempts) {
  svc_.enqueue(Answer::json(200, "{\"data\": [{}]}"));
  svc_.enqueue(Answer::json(200, "{\"data\": [{}]}"));
  try {
    generate_pin_image_gpt("p", "sk");
    ADD_FAILURE();
  } catch (const ImageGenError& e) {
    EXPECT_STREQ(e.what(), "GPT Image 2 generation failed after 2 attempts: GPT Image 2 response had neither b64_json nor url.");
  }
  EXPECT_EQ(sleeper_.waits, std::vector<double>{2});
}

TEST_F(GptTest, RefusedKeyIsNotRetriedAndNotShown) {
  svc_.enqueue(Answer::json(401, "{\"error\": {\"message\": \"Incorrect API key provided: sk-live-abcdef\"}}"));
  try {
    generate_pin_image_gpt("p", "sk-live-abcdef");
    ADD_FAILURE();
  } catch (const ImageGenError& e) {
    EXPECT_EQ(std::string(e.what()), "GPT Image 2 generation failed after 1 attempts: Error code: 401 - Incorrect API key provided: ");
  }
  EXPECT_EQ(svc_.request_count(), 1u);
  EXPECT_TRUE(sleeper_.waits.empty());
}

TEST_F(GptTest, KeyThatIsAWordLeavesTheOwnWordingWhole) {
  struct Case {
    Answer answer;
    std::string message;
  };
  const Case cases[] = {
      {Answer::json(401, "{\"error\": {\"message\": \"bad Image key\"}}"),
       "GPT Image 2 generation failed after 1 attempts: Error code: 401 - bad  key"},
      {Answer::json(200, "{\"data\": []}"),
       "GPT Image 2 generation failed after 1 attempts: GPT Image 2 response had no image entries."},
  };
  for (const auto& c : cases) {
    svc_.enqueue(c.answer);
    try {
      generate_pin_image_gpt("p", "Image", "1024x1536", "low", "m", 1);
      ADD_FAILURE();
    } catch (const ImageGenError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST_F(GptTest, PlainHttpImageAddressIsRefused) {
  svc_.enqueue(Answer::json(200, "{\"data\": [{\"url\": \"http://127.0.0.1:1/x.png\"}]}"));
  EXPECT_THROW(generate_pin_image_gpt("p", "sk", "1024x1536", "low", "m", 1), ImageGenError);
  EXPECT_TRUE(sleeper_.waits.empty());
}

TEST_F(GptTest, KeyMessageWinsOverPrompt) {
  try {
    generate_pin_image_gpt("", "");
    ADD_FAILURE();
  } catch (const ImageGenError& e) {
    EXPECT_STREQ(e.what(), "No OpenAI API key configured. Add one in Settings to use GPT Image 2.");
  }
}

}  // namespace
}  // namespace vestaloom::image_gen
