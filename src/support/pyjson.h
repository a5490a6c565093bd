// JSON text read and written exactly as Python's json module does, in the forms the program's
// files and the browser extension already expect; a text Python refuses is a JSONDecodeError.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vestaloom::pyjson {

using Json = nlohmann::ordered_json;

// Two kinds of value Python keeps that nlohmann cannot hold, so a hand-edited file survives a
// load and a save unchanged:
// - An integer outside the 64-bit range is a binary value of subtype BIG_INT_SUBTYPE whose
//   bytes are its decimal text ("-" first when negative); the writers put it back bare.
//   Readers of numbers see it as neither integer nor float: treat it as out of range.
// - A lone surrogate escape ("\ud83d" with no partner) stays in the string as its three-byte
//   generalised UTF-8 form (ED A0..BF xx, as WTF-8 does); the writers turn it back into
//   "\udXXX" in both forms, since no UTF-8 file can hold it as itself.
constexpr std::uint64_t BIG_INT_SUBTYPE = 0x6269;  // "bi"

bool is_big_int(const Json& v);
// The decimal text of a big integer; "" for any other value.
std::string big_int_text(const Json& v);
Json big_int(std::string_view decimal_text);

// Deepest nesting of arrays and objects that loads() accepts (Python's reader refuses such
// depth too, with its recursion limit).
constexpr int MAX_DEPTH = 1000;

struct DumpOptions {
  int indent = -1;          // < 0: one line with ", " and ": "; >= 0: that many spaces per level
  bool ensure_ascii = true; // escape everything outside ASCII as \uXXXX (surrogate pairs)
};

// json.dumps(v): compact, ASCII-escaped. Any depth: the writer keeps its own stack.
std::string dumps(const Json& v);
std::string dumps(const Json& v, const DumpOptions& opts);
// json.dumps(v, indent=2, ensure_ascii=False): the settings file and the export.
std::string dumps_pretty(const Json& v);

// Python's repr() of a float: shortest round trip, ".0" on whole numbers, exponent form
// outside 1e-4 .. 1e16, "NaN", "Infinity", "-Infinity".
std::string float_repr(double d);

// json.loads of UTF-8 text (a leading byte-order mark is skipped): the whole text is one value
// with white space around it; NaN, Infinity and -Infinity are floats, 1e400 is inf. Throws
// JSONDecodeError with Python's message ("Expecting value: line 1 column 1 (char 0)", "Extra
// data: ...") on any text Python refuses, on bytes that are not UTF-8 and on nesting deeper
// than MAX_DEPTH.
Json loads(std::string_view text);

}  // namespace vestaloom::pyjson
