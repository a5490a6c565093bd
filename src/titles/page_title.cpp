#include "titles/page_title.h"

#include <unicode/locid.h>
#include <unicode/stringoptions.h>
#include <unicode/unistr.h>

#include <vector>

#include "support/pystr.h"
#include "titles/html_entities.h"

namespace vestaloom::page_title {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Position of the first case-insensitive (ASCII) occurrence of needle (lower case) from pos.
std::size_t find_nocase(std::string_view hay, std::string_view needle, std::size_t pos) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (std::size_t i = pos; i + needle.size() <= hay.size(); ++i) {
    if (ascii_lower(hay[i]) != needle[0]) continue;
    std::size_t k = 1;
    while (k < needle.size() && ascii_lower(hay[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

std::string capitalize(std::string_view piece) {
  std::u32string u = pystr::to_u32(piece);
  if (u.empty()) return "";
  icu::UnicodeString first(static_cast<UChar32>(u[0]));
  first.toTitle(nullptr, icu::Locale::getRoot(), U_TITLECASE_NO_LOWERCASE | U_TITLECASE_NO_BREAK_ADJUSTMENT);
  std::string out;
  first.toUTF8String(out);
  return out + pystr::lower(pystr::to_utf8(u.substr(1)));
}

bool ends_with_nocase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (ascii_lower(s[s.size() - suffix.size() + i]) != suffix[i]) return false;
  return true;
}

}  // namespace

std::string slug_title(std::string_view u) {
  std::string_view s = u;
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (auto p = s.rfind('/'); p != std::string_view::npos) s = s.substr(p + 1);
  s = s.substr(0, s.find('?'));
  s = s.substr(0, s.find('#'));
  for (std::string_view ext : {".html", ".htm", ".php"}) {
    if (ends_with_nocase(s, ext)) {
      s.remove_suffix(ext.size());
      break;
    }
  }
  std::vector<std::string> pieces;
  std::string cur;
  for (char c : s) {
    if (c == '-' || c == '_') {
      if (!cur.empty()) pieces.push_back(capitalize(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) pieces.push_back(capitalize(cur));
  std::string out = pystr::join(pieces, " ");
  return out.empty() ? std::string(u) : out;
}

std::optional<std::string> find_title_text(std::string_view html) {
  // Only the first "<title" can start a match: any later one shares the first ">" after it or
  // lies beyond, so the closing tag it would need is the one the first already looked for.
  std::size_t open = find_nocase(html, "<title", 0);
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t gt = html.find('>', open + 6);
  if (gt == std::string_view::npos) return std::nullopt;
  std::size_t close = find_nocase(html, "</title>", gt + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(html.substr(gt + 1, close - gt - 1));
}

std::string clean_title(std::string_view raw) {
  std::u32string u = pystr::to_u32(raw);
  std::u32string collapsed;
  bool in_space = false;
  for (char32_t c : u) {
    if (pystr::is_space(c)) {
      if (!in_space) collapsed.push_back(U' ');
      in_space = true;
    } else {
      collapsed.push_back(c);
      in_space = false;
    }
  }
  return html_entities::unescape(pystr::strip(pystr::to_utf8(collapsed)));
}

std::pair<std::string, std::string> fetch_title(const std::string& u, const sitemap_http::Limits& limits,
                                                sitemap_http::Lookups* names) {
  try {
    // Whatever the status: an error page that has a title gives that title.
    sitemap_http::Answer a = sitemap_http::get(u, limits, names);
    if (auto raw = find_title_text(sitemap_http::body_text(a))) {
      std::string title = clean_title(*raw);
      // White space a character reference made (an encoded line break, a non-breaking space)
      // survives the cleaning; a title of nothing else would make a title line without a
      // title, and so no pin of the page.
      if (!pystr::strip(title).empty()) return {u, title};
    }
  } catch (...) {
    // Any failure falls back to the address's own words.
  }
  return {u, slug_title(u)};
}

}  // namespace vestaloom::page_title
