/*
 * Checks the text helpers against the results Python gives, using short byte strings with the
 * expected value written out in full. Non-ASCII input is spelled as UTF-8 bytes, so the cases do
 * not depend on the source encoding. The last test checks what remains of a text once secrets are
 * removed.
 */
#include "support/pystr.h"

#include <gtest/gtest.h>

namespace vestaloom::pystr {
namespace {

TEST(PyStr, StripUsesPythonWhiteSpace) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"  a b  ", "a b"},
      {"\xC2\xA0" "x\xE2\x80\x83", "x"},  // NBSP, EM SPACE
      {"\x1c" "y\x1f", "y"},
      {"\xE2\x80\x8Bz", "\xE2\x80\x8Bz"},  // ZERO WIDTH SPACE is not white space
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip(c.in), c.out) << c.in;
}

TEST(PyStr, SplitlinesKnowsEveryBreak) {
  // The literals are split because e and f are hex digits and would be absorbed by the escape
  // before them.
  auto lines = splitlines("a\r\nb\rc\nd\xE2\x80\xA8" "e\x0b" "f\n");
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
  EXPECT_EQ(splitlines(""), std::vector<std::string>{});
  EXPECT_EQ(splitlines("x\n\ny"), (std::vector<std::string>{"x", "", "y"}));
  // Line ends kept, and a malformed byte (here a lone lead byte before a break) as U+FFFD.
  EXPECT_EQ(splitlines("a\r\nb\xE2\n\xC2\x85" "c", true),
            (std::vector<std::string>{"a\r\n", "b\xEF\xBF\xBD\n", "\xC2\x85", "c"}));
  // The same lines one at a time, as views.
  std::vector<std::string> seen;
  for_each_line("a\r\nb\rc\nd\xE2\x80\xA8" "e\x0b" "f\n\n", [&](std::string_view l) { seen.emplace_back(l); });
  // The first closing \n ends "f" and the second ends an empty line; nothing follows it, so there
  // is no eighth entry.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", ""}));
}

TEST(PyStr, SplitAndCutInCodePoints) {
  EXPECT_EQ(split("  a\tb \xE3\x80\x80 c "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(split("a||b", "|"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(cut("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(length("\xF0\x9F\x98\x80" "ab"), 3u);
}

TEST(PyStr, UpperIsFullCaseMapping) {
  // One character becomes two, so the result may have more code points than the input: six become
  // seven here.
  EXPECT_EQ(upper("stra\xC3\x9F" "e"), "STRASSE");
  EXPECT_EQ(upper("caf\xC3\xA9"), "CAF\xC3\x89");
}

TEST(PyStr, TruthinessAndClasses) {
  using J = nlohmann::ordered_json;
  EXPECT_FALSE(truthy(J()));
  EXPECT_FALSE(truthy(J(0)));
  EXPECT_FALSE(truthy(J("")));
  EXPECT_FALSE(truthy(J::array()));
  EXPECT_TRUE(truthy(J("0")));
  EXPECT_TRUE(truthy(J(0.5)));
  EXPECT_TRUE(is_alnum(U'\u00e9'));
  EXPECT_TRUE(is_alnum(U'\u4e2d'));
  EXPECT_FALSE(is_alnum(U'\u0301'));  // combining mark
  EXPECT_FALSE(is_alnum(U'_'));
  EXPECT_FALSE(is_printable(U'\n'));
  EXPECT_TRUE(is_printable(U'\u00e9'));
  EXPECT_FALSE(valid_utf8("\xC3("));
  // A genuine U+FFFD in the text must not be mistaken for a decoding error.
  EXPECT_TRUE(valid_utf8("\xEF\xBF\xBD ok"));
}

}  // namespace
}  // namespace vestaloom::pystr

#include "support/redact.h"

namespace vestaloom::redact {
namespace {

TEST(Redact, RemovesEveryFormOfEachSecret) {
  std::string text = "key=AIza b/c and AIza%20b%2Fc and ' AIza b/c '";
  // The padded, trimmed and percent-encoded forms all go. The padded one must go before the
  // trimmed one, or its two spaces would remain between the quotes.
  EXPECT_EQ(remove_secrets(text, {" AIza b/c "}), "key= and  and ''");
  EXPECT_EQ(remove_secrets("abc", {"ab"}), "abc");  // too short to remove safely
  EXPECT_EQ(remove_secrets("no secrets", {}), "no secrets");
  // The shorter secret is a prefix of the longer; removing it first would leave "efgh" behind.
  EXPECT_EQ(remove_secrets("x abcdefgh y", {"abcd", "abcdefgh"}), "x  y");
}

}  // namespace
}  // namespace vestaloom::redact
