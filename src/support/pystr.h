// Text helpers that behave like Python's str methods (strip, split, splitlines, upper, ...),
// so titles, keys and model answers are trimmed and cut exactly as users expect. UTF-8 in and out.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vestaloom::pystr {

// UTF-8 <-> code points. Invalid bytes decode as U+FFFD.
std::u32string to_u32(std::string_view s);
std::string to_utf8(std::u32string_view s);
std::string to_utf8(char32_t c);
bool valid_utf8(std::string_view s);

// Python's str.isspace for one code point: Unicode White_Space plus U+001C..U+001F.
bool is_space(char32_t c);
// Python's str.isalnum for one code point (letters and numbers of every script).
bool is_alnum(char32_t c);
// Python's str.isprintable for one code point.
bool is_printable(char32_t c);

std::string strip(std::string_view s);
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
// strip(chars): removes any of the given code points from both ends.
std::string strip(std::string_view s, std::string_view chars);

// str.split() without arguments: runs of white space separate, no empty parts.
std::vector<std::string> split(std::string_view s);
// str.split(sep) with a literal separator: empty parts kept.
std::vector<std::string> split(std::string_view s, std::string_view sep);
// str.splitlines(): \n \r \r\n \v \f \x1c \x1d \x1e \x85 U+2028 U+2029.
std::vector<std::string> splitlines(std::string_view s, bool keepends = false);
// The lines splitlines() gives, as views into s, one at a time and line ends dropped: for text
// too large to hold twice. A malformed sequence stays as it is in s (splitlines makes it U+FFFD).
void for_each_line(std::string_view s, const std::function<void(std::string_view)>& line);

// Length and slicing in code points, as Python's len() and s[:n].
std::size_t length(std::string_view s);
std::string cut(std::string_view s, std::size_t n);

// Full case mapping (ß -> SS), no locale.
std::string upper(std::string_view s);
std::string lower(std::string_view s);

bool starts_with(std::string_view s, std::string_view prefix);
std::string replace_all(std::string s, std::string_view from, std::string_view to);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// Python truthiness of a JSON value: null, false, 0, 0.0, "", [] and {} are false.
bool truthy(const nlohmann::ordered_json& v);

// Python's str(v) for a JSON scalar read from settings: text unchanged, numbers in
// Python's form, true/false as "True"/"False", null as "None".
std::string str(const nlohmann::ordered_json& v);

}  // namespace vestaloom::pystr
