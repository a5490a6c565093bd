/*
 * Holds the JSON reader and writers to exact Python text by comparing whole strings, so a change
 * in spacing, escaping, number form or message wording fails a test. Tables of cases go through
 * loads(), and the value comes back through dumps() or dumps_pretty(). Refused texts are checked
 * by the full message with its line, column and offset. The tests share no state and can run in
 * any order.
 */
#include "support/pyjson.h"

#include <string>

#include <gtest/gtest.h>

#include "support/errors.h"

namespace vestaloom::pyjson {
namespace {

TEST(PyJson, CompactFormEscapesLikePython) {
  // nlohmann turns a brace list into an object only when each element is a pair that starts with a
  // string, so the outer list is an object and {1, "a/b", nullptr, true} an array.
  Json v = {{"title", "Caf\xC3\xA9 \xF0\x9F\x98\x80"}, {"n", 3}, {"list", {1, "a/b", nullptr, true}}, {"e", Json::object()}};
  EXPECT_EQ(dumps(v),
            "{\"title\": \"Caf\\u00e9 \\ud83d\\ude00\", \"n\": 3, \"list\": [1, \"a/b\", null, true], \"e\": {}}");
  // DEL is ASCII but lies outside the space-to-tilde range Python leaves bare, so it is escaped
  // too.
  EXPECT_EQ(dumps(Json("\x01\t\x7f")), "\"\\u0001\\t\\u007f\"");
}

TEST(PyJson, PrettyFormKeepsNonAscii) {
  Json v = {{"a", Json::array()}, {"b", {{"c", "\xC3\xA9"}}}, {"d", {1, 2}}};
  // Empty containers stay on one line even when indenting.
  EXPECT_EQ(dumps_pretty(v), "{\n  \"a\": [],\n  \"b\": {\n    \"c\": \"\xC3\xA9\"\n  },\n  \"d\": [\n    1,\n    2\n  ]\n}");
}

TEST(PyJson, FloatsInReprForm) {
  // The cases sit on both edges of the exponent form: 0.0001 is still positional and 1e-05 is not,
  // and 1e16 is the first power of ten written with an exponent.
  struct Case { double d; const char* s; } cases[] = {
      {1.0, "1.0"}, {0.1, "0.1"}, {1e-05, "1e-05"}, {1e16, "1e+16"}, {123456.5, "123456.5"},
      {-2.5, "-2.5"}, {0.0001, "0.0001"}, {1.5e300, "1.5e+300"}, {0.016, "0.016"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_repr(c.d), c.s);
}

TEST(PyJson, LoadsRejectsWhatPythonRejectsWithItsMessage) {
  using namespace std::string_literals;
  // The text is a std::string because a const char* would end at the NUL in two of the cases. A
  // null message marks a text that must load. Syntax errors count characters: the bad escape after
  // the two-byte \xC3\xA9 is at char 2, not 3. Decoding errors count bytes and come first, so a
  // cut-off sequence in an open string is not reported as an unterminated string.
  struct Case { std::string text; const char* message; } cases[] = {
      {"", "Expecting value: line 1 column 1 (char 0)"},
      {"{\"a\": }", "Expecting value: line 1 column 7 (char 6)"},
      {"[1,]", "Expecting value: line 1 column 4 (char 3)"},
      {"{\"a\":1,}", "Expecting property name enclosed in double quotes: line 1 column 8 (char 7)"},
      {"{\"a\" 1}", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
      {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
      {"\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
      {"\"a\x01\"", "Invalid control character at: line 1 column 3 (char 2)"},
      {"\"\xC3\xA9\\q\"", "Invalid \\escape: line 1 column 3 (char 2)"},
      {"\"\\u12g4\"", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
      {"\"\\ud83d\"", nullptr},
      {"\"\\ud83d", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
      {"[1,\n2,\n x]", "Expecting value: line 3 column 2 (char 8)"},
      {"01", "Extra data: line 1 column 2 (char 1)"},
      {"1.", "Extra data: line 1 column 2 (char 1)"},
      {"-NaN", "Expecting value: line 1 column 1 (char 0)"},
      {"nullx", "Extra data: line 1 column 5 (char 4)"},
      // The whole text counts: a NUL byte ends nothing.
      {"{\"a\": 1}\0garbage"s, "Extra data: line 1 column 9 (char 8)"},
      {"{\"a\": 1}\0"s, "Extra data: line 1 column 9 (char 8)"},
      {"\xFF", "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"},
      {"\"\xED\xA0\xBD\"", "'utf-8' codec can't decode byte 0xed in position 1: invalid continuation byte"},
      {"\"\xE6\x97" "A\"", "'utf-8' codec can't decode bytes in position 1-2: invalid continuation byte"},
      {"\"\xF0\x9F\x98", "'utf-8' codec can't decode bytes in position 1-3: unexpected end of data"},
      {"\"\xC3", "'utf-8' codec can't decode byte 0xc3 in position 1: unexpected end of data"},
      {std::string(4301, '1'), "Exceeds the limit (4300 digits) for integer string conversion: value has 4301 digits: "
                               "line 1 column 1 (char 0)"},
  };
  for (const auto& c : cases) {
    if (!c.message) {
      EXPECT_NO_THROW(loads(c.text)) << c.text;
      continue;
    }
    try {
      loads(c.text);
      // Reached only when loads() returns, so a wrongly accepted text fails here.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const JSONDecodeError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.text;
    }
  }
}

TEST(PyJson, LoadsKeepsOrderAndTheLastOfRepeatedNames) {
  // A repeated name keeps its first place but takes the last value, as in a Python dict.
  EXPECT_EQ(dumps(loads("\xEF\xBB\xBF {\"b\": 1, \"a\": 2, \"b\": 3}\r\n")), "{\"b\": 3, \"a\": 2}");
}

// What Python reads and writes that a plain JSON library refuses or changes: each survives a
// load and both writers unchanged.
TEST(PyJson, PythonOnlyValuesRoundTrip) {
  // A null compact form means dumps() must give back the text itself. The integers straddle both
  // ends of the 64-bit range. 1e-400 underflows to 0.0, and -0 is an integer and loses its sign
  // while -0.0 keeps it.
  struct Case { const char* text; const char* compact; } cases[] = {
      {"[NaN, Infinity, -Infinity]", nullptr},
      {"[1e400, -1e400, 1e-400]", "[Infinity, -Infinity, 0.0]"},
      {"123456789012345678901234567890", nullptr},
      {"[-9223372036854775809, 18446744073709551616, 18446744073709551615, -9223372036854775808]", nullptr},
      {"\"\\ud83d\"", nullptr},
      {"{\"k\\udfff\": \"\\ude00\\ud83dx\\ud83d\\ude00\"}", "{\"k\\udfff\": \"\\ude00\\ud83dx\\ud83d\\ude00\"}"},
      {"[5e-324, 1.7976931348623157e+308, -0.0, -0]", "[5e-324, 1.7976931348623157e+308, -0.0, 0]"},
  };
  for (const auto& c : cases) {
    Json v = loads(c.text);
    std::string compact = dumps(v);
    EXPECT_EQ(compact, c.compact ? c.compact : c.text);
    // Reading the indented form back must give the same value, which shows that it loses nothing
    // either.
    EXPECT_EQ(dumps(loads(dumps_pretty(v))), compact) << c.text;
  }
  Json big = loads("{\"n\": -98765432109876543210}");
  EXPECT_TRUE(is_big_int(big["n"]));
  EXPECT_EQ(big_int_text(big["n"]), "-98765432109876543210");
  EXPECT_EQ(dumps_pretty(big), "{\n  \"n\": -98765432109876543210\n}");
  // The largest unsigned 64-bit value still fits, so it must stay a native number and not become a
  // big integer.
  EXPECT_EQ(loads("18446744073709551615").type(), Json::value_t::number_unsigned);
  EXPECT_EQ(loads("-1").type(), Json::value_t::number_integer);
  // A lone surrogate is kept as its three-byte form; a pair becomes the one character.
  EXPECT_EQ(loads("\"\\ud83d\"").get<std::string>(), "\xED\xA0\xBD");
  EXPECT_EQ(loads("\"\\ud83d\\ude00\"").get<std::string>(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(dumps_pretty(loads("\"\\u00e9\\ud83d\"")), "\"\xC3\xA9\\ud83d\"");
}

TEST(PyJson, DeepNestingIsAnOrdinaryErrorAndTheWriterHasNoDepthLimit) {
  auto nested = [](int depth) { return std::string(static_cast<std::size_t>(depth), '[') +
                                       std::string(static_cast<std::size_t>(depth), ']'); };
  EXPECT_EQ(dumps(loads(nested(MAX_DEPTH))), nested(MAX_DEPTH));
  // One level too many and a depth that could exhaust the stack must give the same message: the
  // reader stops at the 1001st bracket, char 1000, whatever follows.
  for (int depth : {MAX_DEPTH + 1, 100000}) {
    try {
      loads(nested(depth));
      ADD_FAILURE() << depth;
    } catch (const JSONDecodeError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Nesting deeper than 1000 levels while decoding a JSON array: line 1 column 1001 (char 1000)");
    }
  }
  EXPECT_THROW(loads(std::string(100000, '{')), JSONDecodeError);

  // A value built in the program (not read) may be deeper than any reader allows.
  Json deep = Json::array();
  // Each pass wraps the old value as the first element: [[], 0], then [[[], 0], 1]. The move
  // matters, since a copy would duplicate the whole nest on every pass.
  for (int i = 0; i < 100000; ++i) deep = Json::array({std::move(deep), i});
  std::string text = dumps(deep);
  EXPECT_EQ(text.substr(0, 3), "[[[");
  EXPECT_EQ(text.substr(text.size() - 14), "99998], 99999]");
  EXPECT_EQ(dumps_pretty(Json::array({Json::array({1})})), "[\n  [\n    1\n  ]\n]");
}

}  // namespace
}  // namespace vestaloom::pyjson
