/*
 * Decodes UTF-8 into code points, applies Python's rules for white space, line breaks and
 * character classes, and encodes the result again. next_cp() is the shared decoder behind
 * conversion, length, cutting and the line scan, so they agree on how many characters a malformed
 * sequence counts for. Trimming and white-space splitting work on a UTF-32 copy, while separator
 * splitting and replacing search the bytes directly. Case mapping is left to ICU, and str() hands
 * numbers and containers to the JSON writer. No state is kept between calls.
 */
#include "support/pystr.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include "support/pyjson.h"

namespace vestaloom::pystr {

namespace {

// Decodes one code point at s[i], advancing i; malformed sequences yield U+FFFD.
char32_t next_cp(std::string_view s, std::size_t& i) {
  // The caller must ensure i < s.size(). The cast matters because a signed char would make 0xC3
  // negative and pass it off as ASCII.
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) { ++i; return b; }
  int len = 0;
  char32_t cp = 0;
  // Smallest value that needs this length; it exposes overlong forms, such as C0 80 for U+0000.
  char32_t min = 0;
  if ((b & 0xE0) == 0xC0) { len = 2; cp = b & 0x1F; min = 0x80; }
  else if ((b & 0xF0) == 0xE0) { len = 3; cp = b & 0x0F; min = 0x800; }
  else if ((b & 0xF8) == 0xF0) { len = 4; cp = b & 0x07; min = 0x10000; }
  else { ++i; return 0xFFFD; }
  // Every failure consumes just one byte, so decoding resumes at the next one: E6 97 at the end of
  // the text gives two U+FFFD.
  if (i + len > s.size()) { ++i; return 0xFFFD; }
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) { ++i; return 0xFFFD; }
    // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (c & 0x3F);
  }
  // Encoded surrogates are refused as well, so ED A0 BD yields three U+FFFD.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return 0xFFFD; }
  i += len;
  return cp;
}

// U+001F is white space for is_space() but breaks no line, as in Python.
bool is_line_break(char32_t c) {
  switch (c) {
    case '\n': case '\r': case 0x0B: case 0x0C: case 0x1C: case 0x1D: case 0x1E:
    case 0x85: case 0x2028: case 0x2029:
      return true;
    default:
      return false;
  }
}

// Works on decoded text so that pred sees whole code points. Re-encoding turns malformed bytes
// into U+FFFD even when nothing is trimmed.
template <typename Pred>
std::string strip_if(std::string_view s, bool left, bool right, Pred pred) {
  std::u32string u = to_u32(s);
  std::size_t b = 0, e = u.size();
  if (left) while (b < e && pred(u[b])) ++b;
  // b is the floor here: when the left pass has consumed everything, this loop does not run and
  // the result is empty.
  if (right) while (e > b && pred(u[e - 1])) --e;
  return to_utf8(std::u32string_view(u).substr(b, e - b));
}

std::string icu_case(std::string_view s, bool up) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result independent of the host; a Turkish locale would map i to a
  // dotted capital.
  if (up) u.toUpper(icu::Locale::getRoot()); else u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  // Each decoding step uses at least one byte, so the byte count is an upper bound.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out.push_back(next_cp(s, i));
  return out;
}

// The value is not checked: a surrogate is encoded in three bytes, which next_cp() then refuses.
std::string to_utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) out += to_utf8(c);
  return out;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    char32_t c = next_cp(s, i);
    // A decoded U+FFFD may be a real one in the text. Only that one consumes three bytes, since an
    // error consumes one.
    if (c == 0xFFFD && !(i - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD")) return false;
  }
  return true;
}

bool is_space(char32_t c) {
  return (c >= 0x1C && c <= 0x1F) || u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_alnum(char32_t c) {
  auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  // A code point has exactly one general category, so the mask has one bit. Combining marks and
  // the underscore belong to neither group.
  return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool is_printable(char32_t c) {
  if (c == ' ') return true;
  auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  // Python: everything but categories Cc, Cf, Cs, Co, Cn, Zl, Zp, Zs (space excepted).
  return (mask & (U_GC_C_MASK | U_GC_Z_MASK)) == 0;
}

std::string strip(std::string_view s) { return strip_if(s, true, true, is_space); }
std::string lstrip(std::string_view s) { return strip_if(s, true, false, is_space); }
std::string rstrip(std::string_view s) { return strip_if(s, false, true, is_space); }

std::string strip(std::string_view s, std::string_view chars) {
  // The characters form a set, not a prefix or suffix: stripping "ab" from "abcba" leaves "c".
  std::u32string set = to_u32(chars);
  return strip_if(s, true, true, [&](char32_t c) { return set.find(c) != std::u32string::npos; });
}

std::vector<std::string> split(std::string_view s) {
  std::vector<std::string> parts;
  std::u32string cur;
  for (char32_t c : to_u32(s)) {
    if (is_space(c)) {
      // cur is empty at leading white space and inside a run, and skipping it there keeps empty
      // parts out.
      if (!cur.empty()) parts.push_back(to_utf8(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(to_utf8(cur));
  return parts;
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> parts;
  // An empty separator would match at start without moving it, and the loop would never end.
  if (sep.empty()) return {std::string(s)};
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) break;
    parts.emplace_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  // The rest is added even when empty, so "a|" gives "a" and "", and an empty text gives one empty
  // part.
  parts.emplace_back(s.substr(start));
  return parts;
}

namespace {

// Each line of s as the byte range of its text and of its text with its line end.
void each_line(std::string_view s, const std::function<void(std::string_view, std::string_view)>& line) {
  std::size_t start = 0, i = 0;
  while (i < s.size()) {
    // Taken before decoding, so that the text range leaves out the break itself.
    const std::size_t end = i;
    const char32_t c = next_cp(s, i);
    if (!is_line_break(c)) continue;
    // Without this, \r\n would count as two breaks and add an empty line.
    if (c == '\r' && i < s.size() && s[i] == '\n') ++i;
    line(s.substr(start, end - start), s.substr(start, i - start));
    start = i;
  }
  // Text after the last break is a line of its own, but a final break opens no further one: "x\n"
  // is one line.
  if (start < s.size()) line(s.substr(start), s.substr(start));
}

}  // namespace

std::vector<std::string> splitlines(std::string_view s, bool keepends) {
  std::vector<std::string> lines;
  each_line(s, [&](std::string_view text, std::string_view with_end) {
    lines.push_back(to_utf8(to_u32(keepends ? with_end : text)));
  });
  return lines;
}

// The view points into s, so a callback that keeps a line must copy it.
void for_each_line(std::string_view s, const std::function<void(std::string_view)>& line) {
  each_line(s, [&](std::string_view text, std::string_view) { line(text); });
}

std::size_t length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next_cp(s, i);
  return n;
}

std::string cut(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) next_cp(s, i);
  // i is on a code point boundary, so no character is split; a large n returns the whole text.
  return std::string(s.substr(0, i));
}

std::string upper(std::string_view s) { return icu_case(s, true); }
std::string lower(std::string_view s) { return icu_case(s, false); }

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  std::size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    // Skips the inserted text, so a replacement that contains from is not replaced again: "a" to
    // "aa" turns "aba" into "aabaa".
    at += to.size();
  }
  return s;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

bool truthy(const nlohmann::ordered_json& v) {
  switch (v.type()) {
    case nlohmann::ordered_json::value_t::null: return false;
    case nlohmann::ordered_json::value_t::boolean: return v.get<bool>();
    case nlohmann::ordered_json::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case nlohmann::ordered_json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case nlohmann::ordered_json::value_t::number_float: return v.get<double>() != 0.0;
    case nlohmann::ordered_json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case nlohmann::ordered_json::value_t::array:
    case nlohmann::ordered_json::value_t::object: return !v.empty();
    // Big integers from pyjson are binary values and end here; being outside the 64-bit range,
    // they cannot be zero.
    default: return true;
  }
}

std::string str(const nlohmann::ordered_json& v) {
  switch (v.type()) {
    case nlohmann::ordered_json::value_t::null: return "None";
    case nlohmann::ordered_json::value_t::boolean: return v.get<bool>() ? "True" : "False";
    case nlohmann::ordered_json::value_t::string: return v.get<std::string>();
    // Null, booleans and strings are handled above because dumps() would write null, true and
    // quotes. Arrays and objects come out as JSON text.
    default: return pyjson::dumps(v);
  }
}

}  // namespace vestaloom::pystr
