#include "text/prompt_builder.h"

#include <gtest/gtest.h>

#include "net/http_client.h"
#include "support/errors.h"
#include "support/pyjson.h"
#include "testing/fake_service.h"
#include "testing/temp_home.h"
#include "text/gemini_quota.h"

namespace vestaloom::prompt_builder {
namespace {

using testing::Answer;
using testing::FakeService;
using Strings = std::vector<std::string>;

TEST(CustomImagePrompt, Template) {
  const std::string& base = _BASELINE_SUFFIX;
  struct Case {
    std::string text, niche;
    Strings toggles;
    std::string want;
  };
  const Case cases[] = {
      {"", "general", {}, base},
      {" \t\n", "general", {}, base},
      {"  Rustic kitchen,, ", "home_lifestyle", {"close_up"},
       "Rustic kitchen, warm, cozy home interior styling, close-up macro shot with fine detail, " + base},
      {"moody ,", "general", {}, "moody , " + base},
      {",soft, light,", "unknown", {"flat_lay", "bright_lighting", "nope", "flat_lay"},
       ",soft, light, top-down flat lay composition, bright, natural lighting, top-down flat lay composition, " + base},
      {"", "fashion", {}, "editorial fashion photography style, " + base},
  };
  for (const auto& c : cases) EXPECT_EQ(build_custom_image_prompt(c.text, c.niche, c.toggles), c.want) << c.text;
}

std::string gemini_answer(const Json& text) {
  return pyjson::dumps(Json{{"candidates", {{{"content", {{"parts", {{{"text", text}}, {{"text", "second"}}}}}}}}}});
}

class AiImagePrompt : public ::testing::Test {
 protected:
  void SetUp() override { net::set_host_override("generativelanguage.googleapis.com", svc.url()); }
  void TearDown() override { net::clear_host_overrides(); }

  std::string run(const Json& cfg, Strings* lines) {
    return build_ai_image_prompt("cozy, warm", "Best Soup", "food", {"close_up"}, cfg,
                                 [lines](const std::string& l) { lines->push_back(l); });
  }

  testing::TempHome home;
  FakeService svc;
  const std::string fallback = build_custom_image_prompt("cozy, warm", "food", {"close_up"});
};

TEST_F(AiImagePrompt, NoKeySendsNothing) {
  for (const Json& key : {Json(nullptr), Json("   "), Json(false), Json(0), Json::array(), Json("")}) {
    Strings lines;
    EXPECT_EQ(run(Json{{"gemini_api_key", key}}, &lines), fallback);
    EXPECT_EQ(lines, Strings{"Custom prompt: no Gemini key configured \u2014 using your prompt as-is (with selected "
                             "toggles)."});
  }
  Strings lines;
  EXPECT_EQ(run(Json::object(), &lines), fallback);
  EXPECT_EQ(svc.request_count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(gemini_quota::QUOTA_PATH()));
  // A hand-edited key of the wrong kind is the caller's problem.
  EXPECT_THROW(run(Json{{"gemini_api_key", 5}}, &lines), TypeError);
}

TEST_F(AiImagePrompt, RequestShapeAndDefaultModel) {
  svc.enqueue(Answer::json(200, gemini_answer("\n  \"A steaming bowl\"  \n")));
  Strings lines;
  std::string got = build_ai_image_prompt("  ", "Best \"Soup\"", "mystery", {"flat_lay", "x", "flat_lay"},
                                          Json{{"gemini_api_key", " key "}, {"gemini_model", ""}},
                                          [&](const std::string& l) { lines.push_back(l); });
  EXPECT_EQ(got, "\"A steaming bowl\"");
  EXPECT_EQ(lines, Strings{"Custom prompt: expanded via Gemini for this pin's specific topic."});
  auto r = svc.requests().at(0);
  EXPECT_EQ(r.path, "/v1beta/models/gemini-2.0-flash:generateContent");
  EXPECT_EQ(r.header("x-goog-api-key"), "key");
  std::string message =
      "General design direction: (none given \u2014 use your judgment)\nNiche: mystery\n"
      "Style notes to weave in: top-down flat lay composition, top-down flat lay composition\n"
      "Write the image prompt for a pin about: \"Best \"Soup\"\"";
  EXPECT_EQ(r.body, pyjson::dumps(Json{{"system_instruction", {{"parts", {{{"text", _AI_SYSTEM_PROMPT}}}}}},
                                       {"contents", {{{"parts", {{{"text", message}}}}}}}}));
  EXPECT_EQ(gemini_quota::requests_today("gemini-2.0-flash"), 1);
}

TEST_F(AiImagePrompt, FailuresFallBackWithOneLine) {
  const std::string tail = " \u2014 using your prompt as-is.";
  struct Case {
    Answer answer;
    std::string line;
  };
  Answer drop;
  drop.drop = true;
  const Case cases[] = {
      {Answer::json(429, R"({"error": {"code": 429, "message": "Quota exceeded for gemini key-XYZ"}})"),
       "Custom prompt: Gemini expansion failed (429: Quota exceeded for gemini )" + tail},
      {Answer::text(500, std::string(1000, 'e')),
       "Custom prompt: Gemini expansion failed (500: " + std::string(200, 'e') + ")" + tail},
      {Answer::text(503, ""), "Custom prompt: Gemini expansion failed (503: )" + tail},
      {Answer::json(200, gemini_answer(" \n\t")), "Custom prompt: Gemini returned nothing" + tail},
      {Answer::json(200, R"({"candidates": []})"),
       "Custom prompt: Gemini expansion errored (Gemini answer has no candidates[0].content.parts[0].text)" + tail},
      {Answer::json(200, gemini_answer(7)), "Custom prompt: Gemini expansion errored (Gemini answer text is not text)" + tail},
  };
  std::int64_t sent = 0;
  for (const auto& c : cases) {
    svc.enqueue(c.answer);
    Strings lines;
    EXPECT_EQ(run(Json{{"gemini_api_key", "key-XYZ"}, {"gemini_model", "gemini-2.5-flash"}}, &lines), fallback);
    EXPECT_EQ(lines, Strings{c.line});
    EXPECT_EQ(gemini_quota::requests_today("gemini-2.5-flash"), ++sent);  // counted, failed or not
  }
  svc.enqueue(drop);
  Strings lines;
  EXPECT_EQ(run(Json{{"gemini_api_key", "k"}}, &lines), fallback);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].rfind("Custom prompt: Gemini expansion errored (", 0) == 0) << lines[0];
}

TEST_F(AiImagePrompt, RefusedConnectionLineHoldsNoKey) {
  net::set_host_override("generativelanguage.googleapis.com", "http://127.0.0.1:1");
  Strings lines;
  EXPECT_EQ(run(Json{{"gemini_api_key", "127.0.0.1"}}, &lines), fallback);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("127.0.0.1"), std::string::npos) << lines[0];
}

TEST_F(AiImagePrompt, KeyLeavesOnlyTheServicesTexts) {
  // A key that is also a word of the program's own message leaves that message whole.
  svc.enqueue(Answer::json(200, R"({"candidates": []})"));
  Strings lines;
  EXPECT_EQ(run(Json{{"gemini_api_key", "answer"}}, &lines), fallback);
  EXPECT_EQ(lines, Strings{"Custom prompt: Gemini expansion errored (Gemini answer has no "
                           "candidates[0].content.parts[0].text) \u2014 using your prompt as-is."});
  // The JSON reader's error may quote the body, which echoes the key.
  svc.enqueue(Answer::json(200, "\"key-XYZ"));
  lines.clear();
  EXPECT_EQ(run(Json{{"gemini_api_key", "key-XYZ"}}, &lines), fallback);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("XYZ"), std::string::npos) << lines[0];
}

TEST_F(AiImagePrompt, ThrowingOrMissingLogGivesSameResult) {
  svc.enqueue(Answer::json(200, gemini_answer("a prompt")));
  svc.enqueue(Answer::json(200, gemini_answer("a prompt")));
  Json cfg = {{"gemini_api_key", "k"}};
  EXPECT_EQ(build_ai_image_prompt("x", "t", "general", {}, cfg, [](const std::string&) { throw 1; }), "a prompt");
  EXPECT_EQ(build_ai_image_prompt("x", "t", "general", {}, cfg), "a prompt");
}

}  // namespace
}  // namespace vestaloom::prompt_builder
