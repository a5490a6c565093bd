/*
 * Runs each live test against a local fake service and compares the resulting box, often word for
 * word, with the text the user would see. The fixture redirects the Gemini and OpenAI hosts to the
 * fake, while the Worker tests pass its address as their URL. Answers are queued before each call,
 * and the recorded requests then show what was sent and how often. Several answers echo the key or
 * secret on purpose, to prove that the box leaves it out. The precondition tests need none of this
 * and use no fixture.
 */
#include "screens/settings/live_tests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "image/image_gen.h"
#include "net/http_client.h"
#include "support/base64.h"
#include "support/clock.h"
#include "testing/fake_service.h"
#include "testing/temp_home.h"
#include "text/gemini_quota.h"
#include "text/gemini_request.h"

namespace vestaloom::screens::settings {
namespace {

using vestaloom::testing::Answer;
using vestaloom::testing::FakeService;

// The key has 25 characters, and the expected texts contain that number, so a key of another
// length breaks them.
const std::string kKey = "AIzaSyTEST-key-0123456789";
const std::string kSecret = "worker-secret-abcdef";

// Adds up the requested seconds instead of waiting, which keeps the retry tests fast and lets them
// check the delay.
class NoWait : public clock::Sleeper {
 public:
  void sleep(clock::Seconds s) override { slept += s.count(); }
  double slept = 0;
};

class LiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock::set_sleeper(&no_wait);
    net::set_host_override(std::string(gemini_request::HOST), fake.url());
    net::set_host_override("api.openai.com", fake.url());
  }
  void TearDown() override {
    // Both settings are global and point at members of this fixture, so they are reset before the
    // fixture is destroyed; otherwise a later test would use a dead sleeper or address.
    net::clear_host_overrides();
    clock::set_sleeper(nullptr);
  }
  // No key or secret anywhere in what the user is shown.
  static void expect_clean(const Box& box) {
    EXPECT_EQ(box.text.find(kKey), std::string::npos) << box.text;
    EXPECT_EQ(box.text.find(kSecret), std::string::npos) << box.text;
  }

  vestaloom::testing::TempHome home;
  NoWait no_wait;
  FakeService fake;
};

TEST_F(LiveTest, GeminiKeyWorksWithTheKeyInItsHeaderAndNothingCounted) {
  // An empty candidate list is enough, since the test goes by the status alone.
  fake.enqueue(200, R"({"candidates":[]})");
  Box box = gemini_key_test(kKey, "gemini-2.5-flash");
  EXPECT_EQ(box.kind, "info");
  EXPECT_EQ(box.title, "Gemini key test");
  EXPECT_EQ(box.text, "✓ Key works with gemini-2.5-flash.\n(key length: 25 chars)");
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1beta/models/gemini-2.5-flash:generateContent");
  EXPECT_EQ(requests[0].header("x-goog-api-key"), kKey);
  // The key travels in the header and must not also appear in the request target, where URLs tend
  // to be logged.
  EXPECT_EQ(requests[0].target.find(kKey), std::string::npos);
  EXPECT_EQ(requests[0].body, R"({"contents": [{"parts": [{"text": "Say OK"}]}]})");
  // No quota file shows that the call went past the request counter.
  EXPECT_FALSE(std::filesystem::exists(gemini_quota::QUOTA_PATH()));
}

TEST_F(LiveTest, GeminiModelIsPercentEncodedSlashIncluded) {
  fake.enqueue(200, "{}");
  gemini_key_test(kKey, "tuned/my model");
  ASSERT_EQ(fake.request_count(), 1u);
  // The slash becomes %2F and the space %20, so the model name stays a single path segment.
  EXPECT_EQ(fake.requests()[0].target, "/v1beta/models/tuned%2Fmy%20model:generateContent");
}

TEST_F(LiveTest, GeminiRefusalsShowStatusDetailModelAndLengthButNeverTheKey) {
  const std::string hint =
      "If this key works in Quillmarrow, try selecting a different Gemini model above — the model name may not be "
      "valid for this key's project.";
  // The fake service echoes the key inside its error message, as a real one might.
  fake.enqueue(403, R"({"error":{"code":403,"message":"API key )" + kKey + R"( not valid."}})");
  Box refused = gemini_key_test(kKey, "gemini-2.0-flash");
  EXPECT_EQ(refused.kind, "error");
  // The text is checked on either side of the key's place, so the test does not depend on what is
  // put there instead.
  EXPECT_EQ(refused.text.rfind("✗ HTTP 403\n\nAPI key ", 0), 0u) << refused.text;
  EXPECT_NE(refused.text.find(" not valid.\n\nModel tried: gemini-2.0-flash\nKey length: 25 chars\n\n" + hint),
            std::string::npos)
      << refused.text;
  expect_clean(refused);

  // The body is not JSON, so its raw text is cut: 6 characters of "<html>" plus 394 of the 500 x's
  // make the limit of 400.
  fake.enqueue(Answer::text(404, "<html>" + std::string(500, 'x') + "</html>"));
  Box html = gemini_key_test(kKey, "gemini-2.0-flash");
  EXPECT_EQ(html.text, "✗ HTTP 404\n\n<html>" + std::string(394, 'x') +
                           "\n\nModel tried: gemini-2.0-flash\nKey length: 25 chars\n\n" + hint);

  // The helper is called directly for the shapes of answer that are tedious to reach through the
  // service: no error, no message, a message of 450 characters cut to 400, and JSON that is not an
  // object.
  EXPECT_EQ(gemini_failure_detail(R"({"other":1})", kKey), "");
  EXPECT_EQ(gemini_failure_detail(R"({"error":{"code":1}})", kKey), "");
  EXPECT_EQ(gemini_failure_detail(R"({"error":{"message":")" + std::string(450, 'm') + "\"}}", kKey),
            std::string(400, 'm'));
  EXPECT_EQ(gemini_failure_detail(R"(["error"])", kKey), R"(["error"])");
}

TEST_F(LiveTest, GeminiWithoutAnAnswerSaysRequestFailed) {
  // The connection is dropped without a response, so there is no status to show and the exception
  // branch writes the text.
  fake.enqueue(Answer{.drop = true});
  Box box = gemini_key_test(kKey, "gemini-2.5-flash");
  EXPECT_EQ(box.kind, "error");
  EXPECT_EQ(box.text.rfind("Request failed: ", 0), 0u) << box.text;
  expect_clean(box);
}

TEST_F(LiveTest, WorkerImageRouteOnceWithItsSecret) {
  fake.enqueue(Answer::bytes(200, "image/png", std::string(1234, 'p')));
  Box box = worker_test(fake.url(), kSecret, "sdxl-base");
  EXPECT_EQ(box.kind, "info");
  EXPECT_EQ(box.title, "Worker test");
  EXPECT_EQ(box.text, "✓ Worker works — generated 1234 bytes with model 'sdxl-base'.");
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("X-Auth-Token"), kSecret);
  // The width and height are fixed by worker_test, not taken from the settings.
  EXPECT_NE(requests[0].body.find(R"("width": 1000, "height": 1504)"), std::string::npos) << requests[0].body;
  // A test call must leave no Worker state file behind.
  EXPECT_FALSE(std::filesystem::exists(home.app_dir() / "cf_worker_state.json"));
}

TEST_F(LiveTest, WorkerFailuresShowTheirKindAndMessage) {
  // The status is a plain 500; it is the message about the used-up allocation that makes this a
  // quota failure with its own wording.
  fake.enqueue(500, R"({"error":"4006: you have used up your daily free allocation"})");
  Box quota = worker_test(fake.url(), kSecret, "flux-1-schnell");
  EXPECT_EQ(quota.text,
            "Daily image allowance used up:\n\nCloudflare's daily Workers AI allowance is used up. It resets "
            "at 00:00 UTC. Switching models won't help (the allowance is account-wide).");
  // A used-up allowance is reported at once, without a retry delay.
  EXPECT_EQ(no_wait.slept, 0);

  // The secret is echoed in the refusal, so the box has to lose it while keeping the rest of the
  // message.
  fake.enqueue(401, R"({"error":"bad token )" + kSecret + R"("})");
  Box refused = worker_test(fake.url(), kSecret, "flux-1-schnell");
  EXPECT_EQ(refused.kind, "error");
  EXPECT_EQ(refused.text.rfind("ImageGenError:\n\nWorker returned HTTP 401: bad token", 0), 0u) << refused.text;
  expect_clean(refused);

  fake.enqueue(502, R"({"error":"upstream"})");
  Box retried = worker_test(fake.url(), kSecret, "flux-1-schnell");
  EXPECT_EQ(retried.text.rfind("ImageGenError:\n\nImage generation kept failing after 1 attempts. Last response: "
                               "HTTP 502: upstream. ",
                               0),
            0u)
      << retried.text;
  // The sleeper adds up over the whole test: 0 after the quota answer and 2 seconds once the 401
  // and the 502 have been handled.
  EXPECT_EQ(no_wait.slept, 2);
  // Three calls made three requests, so not even the 502 was sent again.
  EXPECT_EQ(fake.request_count(), 3u);
}

TEST_F(LiveTest, GptImageOnePaidCallAndItsConfirmation) {
  // A priced pair names its cost, while the unknown size below drops the bracket and keeps the
  // sentence whole.
  EXPECT_EQ(gpt_confirmation("1024x1536", "low"),
            "This sends ONE real request to GPT Image 2 at low quality, 1024x1536 (~$0.005), billed to your OpenAI "
            "account. Continue?");
  EXPECT_EQ(gpt_confirmation("4096x4096", "low"),
            "This sends ONE real request to GPT Image 2 at low quality, 4096x4096, billed to your OpenAI account. "
            "Continue?");

  // The 300 bytes become 400 characters of base64, so the 300 in the box shows that the image was
  // decoded before it was counted.
  fake.enqueue(200, R"({"data":[{"b64_json":")" + base64::encode(std::string(300, 'i')) + R"("}]})");
  Box box = gpt_image_test(kKey, "gpt-image-2", "1024x1024", "high");
  EXPECT_EQ(box.kind, "info");
  EXPECT_EQ(box.title, "GPT Image 2 test");
  EXPECT_EQ(box.text, "✓ GPT Image 2 works — generated 300 bytes at high quality, 1024x1024 (model 'gpt-image-2').");
  ASSERT_EQ(fake.request_count(), 1u);

  fake.enqueue(401, R"({"error":{"message":"Incorrect API key provided: )" + kKey + R"("}})");
  Box refused = gpt_image_test(kKey, "gpt-image-2", "1024x1024", "high");
  EXPECT_EQ(refused.kind, "error");
  EXPECT_EQ(refused.text.rfind("ImageGenError:\n\nGPT Image 2 generation failed after 1 attempts: ", 0), 0u)
      << refused.text;
  expect_clean(refused);
  // The refused call added exactly one request, so a failure is not retried at the user's cost.
  EXPECT_EQ(fake.request_count(), 2u);
}

TEST_F(LiveTest, CloudflareTextShowsThePinTitleOrTheFailure) {
  // All seven keys are present here because the provider refuses an incomplete set, as the last
  // case of this test shows.
  const std::string meta =
      R"({"image_prompt":"sun","pin_title":"7 Sunscreens That Don't Shine","pin_description":"d","alt_text":"a",)"
      R"("overlay_text":"o","badge_text":"b","cta_text":"c"})";
  fake.enqueue(200, R"({"content":)" + meta + "}");
  Box box = cloudflare_text_test(fake.url(), kSecret, "cf-free-llama-3.3-70b");
  EXPECT_EQ(box.kind, "info");
  EXPECT_EQ(box.title, "Cloudflare text test");
  EXPECT_EQ(box.text,
            "✓ Cloudflare text works — got a full response with model 'cf-free-llama-3.3-70b'.\n\n"
            "Pin title: 7 Sunscreens That Don't Shine");
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/text");
  // The fixed sample title has to reach the Worker inside the request body.
  EXPECT_NE(requests[0].body.find("10 Best Sunscreens for Oily Skin"), std::string::npos);

  fake.enqueue(401, R"({"error":"unauthorized"})");
  EXPECT_EQ(cloudflare_text_test(fake.url(), kSecret, "cf-free-llama-3.1-8b").text,
            "RuntimeError:\n\nCloudflare Worker text HTTP 401: unauthorized (check the Cloudflare Worker shared secret "
            "in Settings)");
  // Status 200 is not enough: content with only a pin title fails with the list of missing keys.
  fake.enqueue(200, R"({"content":{"pin_title":"only this"}})");
  Box missing = cloudflare_text_test(fake.url(), kSecret, "cf-free-llama-3.1-8b");
  EXPECT_EQ(missing.text.rfind("ValueError:\n\nLLM response missing keys: ", 0), 0u) << missing.text;
}

TEST(LivePreconditions, EmptyFieldsWarnBeforeAnyCall) {
  EXPECT_EQ(gemini_precondition("")->text, "Enter a Gemini API key first.");
  EXPECT_FALSE(gemini_precondition("k"));
  // One empty field of the two is enough for the warning, so each is left empty in turn.
  for (auto [url, secret] : {std::pair{"", "s"}, std::pair{"u", ""}}) {
    auto box = worker_precondition(url, secret);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->kind, "warning");
    EXPECT_EQ(box->title, "Cloudflare");
    EXPECT_EQ(box->text, "Set up the Worker first (URL + secret must be filled in).");
  }
  EXPECT_FALSE(worker_precondition("u", "s"));
  EXPECT_EQ(gpt_precondition("")->text, "Add your OpenAI API key first (AI writing providers section above).");
}

}  // namespace
}  // namespace vestaloom::screens::settings
