/*
 * Writes and reads JSON text the way Python's json module does, on top of nlohmann's Json. Writing
 * goes from dumps through an iterative walk that appends to one string; reading goes from loads,
 * which drops a byte order mark and checks the whole text as UTF-8, to a recursive reader that
 * moves one cursor forward. The two directions share conventions: an integer too wide for 64 bits
 * travels as a binary value tagged BIG_INT_SUBTYPE that holds its decimal text, and a lone
 * surrogate travels as its three-byte form. Both must keep to them for a value to survive a round
 * trip.
 */
#include "support/pyjson.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "support/errors.h"
#include "support/pystr.h"

namespace vestaloom::pyjson {

namespace {

// The mask keeps v to four hex digits, so the escape is six characters and fits buf with its
// terminator.
void hex4(std::string& out, unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", v & 0xFFFF);
  out += buf;
}

// Printable ASCII that is written as it stands.
bool plain(char ch) {
  auto c = static_cast<unsigned char>(ch);
  return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

// Characters that need escaping or decoding, written as Python writes them.
void write_chars(std::string& out, std::string_view s, bool ensure_ascii) {
  // Escapes are chosen per code point, not per byte. The continue in each case goes on to the next
  // character, so the tests below see only those without a short escape.
  for (char32_t c : pystr::to_u32(s)) {
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    // Other control characters are escaped whatever ensure_ascii says, since JSON strings may not
    // hold them raw.
    if (c < 0x20) {
      hex4(out, c);
    } else if (c < 0x7F || (!ensure_ascii)) {
      out += pystr::to_utf8(c);
    } else if (c == 0x7F) {
      // Python escapes DEL only under ensure_ascii.
      hex4(out, c);
    } else if (c < 0x10000) {
      hex4(out, c);
    } else {
      char32_t v = c - 0x10000;
      hex4(out, 0xD800 + (v >> 10));
      hex4(out, 0xDC00 + (v & 0x3FF));
    }
  }
}

// A lone surrogate kept by loads(): ED A0..BF 80..BF.
bool surrogate_at(std::string_view s, std::size_t i) {
  if (i + 2 >= s.size() || static_cast<unsigned char>(s[i]) != 0xED) return false;
  // The second byte decides: ED followed by 80..9F is an ordinary character below U+D800.
  auto b1 = static_cast<unsigned char>(s[i + 1]);
  auto b2 = static_cast<unsigned char>(s[i + 2]);
  return b1 >= 0xA0 && b1 <= 0xBF && (b2 & 0xC0) == 0x80;
}

// A run of bytes that are not plain; it never splits a UTF-8 sequence, because the plain bytes
// around it are ASCII. A lone surrogate goes back to the escape it was read from.
void write_special(std::string& out, std::string_view s, bool ensure_ascii) {
  // Start of the text not yet written; it is flushed before each surrogate so that the output
  // keeps its order.
  std::size_t chunk = 0;
  for (std::size_t i = 0; i < s.size();) {
    // Stepping by single bytes cannot misfire inside a character, because 0xED is never a
    // continuation byte.
    if (!surrogate_at(s, i)) { ++i; continue; }
    write_chars(out, s.substr(chunk, i - chunk), ensure_ascii);
    // Puts the code unit together from the low six bits of two bytes: ED A0 BD gives 0xD000 |
    // 0x800 | 0x3D = 0xD83D. It is escaped even without ensure_ascii, as a surrogate has no valid
    // UTF-8 form.
    hex4(out, 0xD000u | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                  (static_cast<unsigned char>(s[i + 2]) & 0x3Fu));
    i += 3;
    chunk = i;
  }
  write_chars(out, s.substr(chunk), ensure_ascii);
}

// Alternates between plain runs, copied in one append, and runs that need work, so mostly ASCII
// text skips the decoding. An empty string gives just the two quotes.
void write_string(std::string& out, std::string_view s, bool ensure_ascii) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    while (j < s.size() && plain(s[j])) ++j;
    out.append(s.data() + i, j - i);
    std::size_t k = j;
    while (k < s.size() && !plain(s[k])) ++k;
    if (k > j) write_special(out, s.substr(j, k - j), ensure_ascii);
    i = k;
  }
  out += '"';
}

// Callers check that indent is not negative first; a negative product would turn into a huge count
// here. An indent of 0 gives line breaks without spaces.
void newline(std::string& out, int indent, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(indent * depth), ' ');
}

void write_scalar(std::string& out, const Json& v, const DumpOptions& o) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
    case Json::value_t::number_float: out += float_repr(v.get<double>()); return;
    case Json::value_t::string: write_string(out, v.get_ref<const std::string&>(), o.ensure_ascii); return;
    // Only empty containers get here, as write() opens the others itself; so they stay on one line
    // even when indenting.
    case Json::value_t::array: out += "[]"; return;
    case Json::value_t::object: out += "{}"; return;
    // A big integer goes out as bare digits, without quotes; other binary data has no JSON form
    // and becomes null.
    case Json::value_t::binary:
      if (is_big_int(v)) { out += big_int_text(v); return; }
      out += "null";
      return;
    default: out += "null"; return;
  }
}

// Walks the value with its own stack, so no nesting depth can overflow the program's.
void write(std::string& out, const Json& root, const DumpOptions& o) {
  // A container whose opening bracket is written, and the element to write next. Both point into
  // the caller's value, which must not change during the walk.
  struct Open {
    const Json* container;
    Json::const_iterator next;
  };
  std::vector<Open> open;
  // The value to write next. Each turn of the loop writes it, if set, then either closes the
  // innermost container or sets its next element here.
  const Json* pending = &root;
  for (;;) {
    if (pending) {
      const Json& v = *pending;
      pending = nullptr;
      if (v.is_structured() && !v.empty()) {
        out += v.is_object() ? '{' : '[';
        open.push_back({&v, v.cbegin()});
      } else {
        write_scalar(out, v, o);
      }
    }
    // Reached after a scalar root, or once the outermost container has been closed.
    if (open.empty()) return;
    Open& top = open.back();
    // Elements are indented by the number of open containers, a closing bracket by one less.
    int depth = static_cast<int>(open.size());
    if (top.next == top.container->cend()) {
      if (o.indent >= 0) newline(out, o.indent, depth - 1);
      out += top.container->is_object() ? '}' : ']';
      open.pop_back();
      continue;
    }
    // No separator before the first element. The compact form has a space after the comma; the
    // indented one has a line break there instead.
    if (top.next != top.container->cbegin()) out += o.indent < 0 ? ", " : ",";
    if (o.indent >= 0) newline(out, o.indent, depth);
    if (top.container->is_object()) {
      write_string(out, top.next.key(), o.ensure_ascii);
      out += ": ";
    }
    // Finish with top in this turn: opening the next container may reallocate the stack and leave
    // the reference dangling.
    pending = &top.next.value();
    ++top.next;
  }
}

}  // namespace

// Lays out a double as Python's repr() does. The three names for non-finite values are not
// standard JSON, but Reader::value reads them back.
std::string float_repr(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  // Shortest round-trip digits and exponent, then laid out the way repr() does.
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double: 1.5
  // comes as 1.5e+00, so digits becomes 15 and exp 0.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool neg = sci[0] == '-';
  if (neg) sci.erase(0, 1);
  auto epos = sci.find('e');
  std::string mant = sci.substr(0, epos);
  int exp = std::stoi(sci.substr(epos + 1));
  std::string digits;
  for (char c : mant) if (c != '.') digits += c;
  std::string out = neg ? "-" : "";
  // Fixed notation covers exponents -4 to 15: 0.0001 stays as it is, while 0.00001 becomes 1e-05
  // and ten to the sixteenth 1e+16.
  if (exp < -4 || exp >= 16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    out += eb;
    return out;
  }
  if (exp < 0) {
    // For 0.0015 the digits are 15 and exp is -3, so two zeros go in after the point.
    out += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
    return out;
  }
  // How many digits stand before the point. 1500 has digits 15 and point 4, so it is padded to
  // 1500.0; 12.5 has 125 and point 2. The added .0 keeps a whole number a float when read back.
  auto point = static_cast<std::size_t>(exp + 1);
  if (digits.size() <= point) {
    out += digits + std::string(point - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, point) + "." + digits.substr(point);
  }
  return out;
}

std::string dumps(const Json& v) { return dumps(v, DumpOptions{}); }

std::string dumps(const Json& v, const DumpOptions& opts) {
  std::string out;
  write(out, v, opts);
  return out;
}

std::string dumps_pretty(const Json& v) { return dumps(v, DumpOptions{2, false}); }

bool is_big_int(const Json& v) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == BIG_INT_SUBTYPE;
}

std::string big_int_text(const Json& v) {
  if (!is_big_int(v)) return "";
  const auto& bytes = v.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

// The text is kept byte for byte and dumps writes it unquoted and unchecked, so it must already be
// a decimal integer.
Json big_int(std::string_view decimal_text) {
  return Json::binary(Json::binary_t::container_type(decimal_text.begin(), decimal_text.end()), BIG_INT_SUBTYPE);
}

namespace {

// Python's own limit on the digits of an integer read from text.
constexpr std::size_t kMaxIntDigits = 4300;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Where the text first stops being UTF-8, as Python's strict decoder sees it; npos when it is
// all UTF-8. `reason` takes Python's wording for the fault and `bad_len` the length of the
// spoilt sequence: its lead byte and the continuation bytes that were still valid.
std::size_t first_bad_utf8(std::string_view s, const char*& reason, std::size_t& bad_len) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) { ++i; continue; }
    // C0 and C1 could only start overlong forms and F5 upwards lies past U+10FFFF; these and stray
    // continuation bytes get length 0.
    std::size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    bad_len = 1;
    if (len == 0) { reason = "invalid start byte"; return i; }
    // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
    unsigned lo = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
    unsigned hi = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
    for (std::size_t k = 1; k < len; ++k) {
      // The k bytes before this one were good. For E2 82 41 the scan stops at k = 2, so the fault
      // starts at E2 and is two bytes long.
      bad_len = k;
      if (i + k >= s.size()) { reason = "unexpected end of data"; return i; }
      auto c = static_cast<unsigned char>(s[i + k]);
      if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) { reason = "invalid continuation byte"; return i; }
    }
    i += len;
  }
  return std::string_view::npos;
}

// A float from text that matched JSON's number form, as Python's float() reads it: out of
// range gives inf or 0.0 instead of an error.
double to_double(std::string_view t) {
  double d = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), d);
  if (res.ec != std::errc::result_out_of_range) return d;
  bool neg = t[0] == '-';
  // Out of range: too large or too small, told apart by the decimal exponent of the first
  // significant digit.
  std::size_t i = neg ? 1 : 0;
  // Digits are numbered from the left, the point not counted: int_digits is how many stand before
  // it, first the index of the first nonzero one, or -1.
  long long int_digits = 0, first = -1, pos = 0;
  for (; i < t.size() && (is_digit(t[i]) || t[i] == '.'); ++i) {
    if (t[i] == '.') { int_digits = pos; continue; }
    if (first < 0 && t[i] != '0') first = pos;
    ++pos;
  }
  if (t.find('.') == std::string_view::npos) int_digits = pos;
  long long exp = 0;
  if (i < t.size()) {  // e or E
    ++i;
    bool eneg = t[i] == '-';
    if (t[i] == '+' || t[i] == '-') ++i;
    // The cap keeps an exponent of any length from overflowing; the sign of the sum below is all
    // that matters.
    for (; i < t.size(); ++i) exp = std::min(exp * 10 + (t[i] - '0'), 1'000'000'000LL);
    if (eneg) exp = -exp;
  }
  // For 0.001e400, int_digits is 1 and first is 3, so the exponent is 1 - 1 - 3 + 400 = 397:
  // infinity. For 1e-400 it is -400: zero.
  bool huge = first >= 0 && int_digits - 1 - first + exp > 0;
  double mag = huge ? std::numeric_limits<double>::infinity() : 0.0;
  return neg ? -mag : mag;
}

// Recursive descent over text that loads() has already checked as UTF-8. Each parsing method
// starts with i_ on the first character of its item and leaves it just past the last; white space
// is skipped by the caller. The text is only viewed, so it must outlive the reader.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  Json document() {
    skip_ws();
    Json v = value(0);
    skip_ws();
    if (i_ != s_.size()) fail("Extra data", i_);
    return v;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;

  // Python's message: positions count characters, not bytes.
  [[noreturn]] void fail(const std::string& msg, std::size_t at) const {
    std::size_t chars = 0, line = 1, line_start = 0;
    for (std::size_t k = 0; k < at && k < s_.size(); ++k) {
      if ((static_cast<unsigned char>(s_[k]) & 0xC0) == 0x80) continue;
      if (s_[k] == '\n') { ++line; line_start = chars + 1; }
      ++chars;
    }
    throw JSONDecodeError(msg + ": line " + std::to_string(line) + " column " +
                          std::to_string(chars - line_start + 1) + " (char " + std::to_string(chars) + ")");
  }

  // False at the end of the text, so callers need no length check of their own.
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }

  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  bool word(std::string_view w) {
    // A mismatch leaves i_ alone, so the error names the start of the word.
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  // depth is the number of containers already open around this value. A case that breaks out has
  // not moved i_, and fails below at the value's first character.
  Json value(int depth) {
    if (i_ < s_.size()) {
      switch (s_[i_]) {
        case '"': return string();
        case '{': return object(depth + 1);
        case '[': return array(depth + 1);
        case 'n': if (word("null")) return nullptr; break;
        case 't': if (word("true")) return true; break;
        case 'f': if (word("false")) return false; break;
        case 'N': if (word("NaN")) return std::numeric_limits<double>::quiet_NaN(); break;
        case 'I': if (word("Infinity")) return std::numeric_limits<double>::infinity(); break;
        // The word must be tried first: number() would reject a minus sign with no digit after it.
        case '-': if (word("-Infinity")) return -std::numeric_limits<double>::infinity(); return number();
        default: if (is_digit(s_[i_])) return number(); break;
      }
    }
    fail("Expecting value", i_);
  }

  void enter(int depth, const char* what) const {
    // Bounds the recursion between value(), object() and array(), and with it the program's stack.
    // It runs before the bracket is consumed, so the error points at the bracket.
    if (depth > MAX_DEPTH)
      fail(std::string("Nesting deeper than ") + std::to_string(MAX_DEPTH) + " levels while decoding a JSON " + what,
           i_);
  }

  Json object(int depth) {
    enter(depth, "object");
    ++i_;
    skip_ws();
    Json obj = Json::object();
    // An empty object is accepted only here; after a comma the loop demands another name, so a
    // trailing comma is an error.
    if (at('}')) { ++i_; return obj; }
    for (;;) {
      if (!at('"')) fail("Expecting property name enclosed in double quotes", i_);
      std::string key = string();
      skip_ws();
      if (!at(':')) fail("Expecting ':' delimiter", i_);
      ++i_;
      skip_ws();
      obj[key] = value(depth);  // a repeated name keeps its first place and takes the last value
      skip_ws();
      if (at('}')) { ++i_; return obj; }
      if (!at(',')) fail("Expecting ',' delimiter", i_);
      ++i_;
      skip_ws();
    }
  }

  Json array(int depth) {
    enter(depth, "array");
    ++i_;
    skip_ws();
    Json arr = Json::array();
    if (at(']')) { ++i_; return arr; }
    for (;;) {
      // After a comma a value has to follow, so "[1,]" fails here with "Expecting value".
      arr.push_back(value(depth));
      skip_ws();
      if (at(']')) { ++i_; return arr; }
      if (!at(',')) fail("Expecting ',' delimiter", i_);
      ++i_;
      skip_ws();
    }
  }

  // Four hex digits at `from`, or -1. Python also wants one more character after them.
  int hex4_at(std::size_t from) const {
    if (from + 4 >= s_.size()) return -1;
    int v = 0;
    for (std::size_t k = from; k < from + 4; ++k) {
      int h = hex_value(s_[k]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  std::string string() {
    // The opening quote's place is kept because an unterminated string is reported there, not at
    // the end of the text.
    const std::size_t start = i_++;
    std::string out;
    for (;;) {
      std::size_t run = i_;
      while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\' && static_cast<unsigned char>(s_[i_]) >= 0x20) ++i_;
      // Copies everything up to a quote, backslash or control character at once; bytes of
      // non-ASCII characters pass unchanged.
      out.append(s_.data() + run, i_ - run);
      if (i_ >= s_.size()) fail("Unterminated string starting at", start);
      char c = s_[i_];
      if (c == '"') { ++i_; return out; }
      if (c != '\\') fail("Invalid control character at", i_);
      if (++i_ >= s_.size()) fail("Unterminated string starting at", start);
      char e = s_[i_];
      if (e != 'u') {
        out += escaped(e);
        ++i_;
        continue;
      }
      // i_ is on the u, so the digits start one further on, and the step of 5 below passes the u
      // and all four.
      int unit = hex4_at(i_ + 1);
      if (unit < 0) fail("Invalid \\uXXXX escape", i_);
      i_ += 5;
      char32_t cp = static_cast<char32_t>(unit);
      // A high surrogate looks ahead for its other half. If the next escape is well formed but no
      // low surrogate, i_ stays before it and the next turn reads it by itself.
      if (unit >= 0xD800 && unit <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
        int low = hex4_at(i_ + 2);
        if (low < 0) fail("Invalid \\uXXXX escape", i_ + 1);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
          i_ += 6;
        }
      }
      // A lone surrogate comes out as its three-byte form (see the header).
      out += pystr::to_utf8(cp);
    }
  }

  char escaped(char e) const {
    switch (e) {
      case '"': return '"';
      case '\\': return '\\';
      case '/': return '/';
      case 'b': return '\b';
      case 'f': return '\f';
      case 'n': return '\n';
      case 'r': return '\r';
      case 't': return '\t';
      // i_ is on the letter, so one back is the backslash.
      default: fail("Invalid \\escape", i_ - 1);
    }
  }

  // JSON's number form; Python reads the longest match and leaves the rest ("1." is 1, then
  // extra data).
  Json number() {
    const std::size_t start = i_;
    std::size_t j = i_;
    if (s_[j] == '-') ++j;
    // A leading zero ends the integer part: "012" reads as 0 and the rest becomes extra data.
    if (j < s_.size() && s_[j] == '0') {
      ++j;
    } else if (j < s_.size() && is_digit(s_[j])) {
      while (j < s_.size() && is_digit(s_[j])) ++j;
    } else {
      fail("Expecting value", start);
    }
    bool is_float = false;
    if (j + 1 < s_.size() && s_[j] == '.' && is_digit(s_[j + 1])) {
      is_float = true;
      j += 2;
      while (j < s_.size() && is_digit(s_[j])) ++j;
    }
    if (j < s_.size() && (s_[j] == 'e' || s_[j] == 'E')) {
      // Looks ahead with k and moves j only once a digit is found, so "1e+" reads as 1 and leaves
      // "e+" behind.
      std::size_t k = j + 1;
      if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
      if (k < s_.size() && is_digit(s_[k])) {
        is_float = true;
        while (k < s_.size() && is_digit(s_[k])) ++k;
        j = k;
      }
    }
    std::string_view t = s_.substr(start, j - start);
    i_ = j;
    if (is_float) return to_double(t);
    return integer(t, start);
  }

  Json integer(std::string_view t, std::size_t start) const {
    bool neg = t[0] == '-';
    // The sign does not count towards the limit.
    std::size_t digits = t.size() - (neg ? 1 : 0);
    if (digits > kMaxIntDigits)
      fail("Exceeds the limit (4300 digits) for integer string conversion: value has " + std::to_string(digits) +
               " digits",
           start);
    // The kinds nlohmann itself gives: negative numbers signed, the rest unsigned.
    if (neg) {
      std::int64_t v = 0;
      auto res = std::from_chars(t.data(), t.data() + t.size(), v);
      if (res.ec == std::errc()) return v;
    } else {
      std::uint64_t v = 0;
      auto res = std::from_chars(t.data(), t.data() + t.size(), v);
      if (res.ec == std::errc()) return v;
    }
    // The text is all digits, so only a value out of range gets here, such as
    // 18446744073709551616, one past the unsigned maximum; its digits are kept exactly.
    return big_int(t);
  }
};

}  // namespace

Json loads(std::string_view text) {
  // Later positions in error messages count from after the mark.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const char* reason = "";
  std::size_t bad_len = 1;
  // The whole text is checked before any parsing, so a bad byte near the end is reported ahead of
  // an earlier syntax error. Its position counts bytes, unlike the reader's.
  std::size_t bad = first_bad_utf8(text, reason, bad_len);
  if (bad != std::string_view::npos) {
    // Python names one byte by its value and a longer sequence by its range of positions.
    char msg[128];
    if (bad_len == 1) {
      std::snprintf(msg, sizeof msg, "'utf-8' codec can't decode byte 0x%02x in position %zu: %s",
                    static_cast<unsigned char>(text[bad]), bad, reason);
    } else {
      std::snprintf(msg, sizeof msg, "'utf-8' codec can't decode bytes in position %zu-%zu: %s", bad,
                    bad + bad_len - 1, reason);
    }
    throw JSONDecodeError(msg);
  }
  return Reader(text).document();
}

}  // namespace vestaloom::pyjson
