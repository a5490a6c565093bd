// The title of one page of a sitemap: the text of its first <title> element, white space
// collapsed and character references decoded, or a title made from its address.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "titles/sitemap_http.h"

namespace vestaloom::page_title {

// A title from the address's last path segment: query and fragment cut, ".html"/".htm"/".php"
// dropped, split at runs of "-" and "_", each piece capitalised. The address itself when
// nothing is left.
std::string slug_title(std::string_view u);

// The text between the first opening title tag (attributes allowed, any letter case) and the
// first closing title tag after it, across line breaks; nullopt when there is none. This is the
// non-greedy match of <title[^>]*>(.*?)</title> without a regex engine.
std::optional<std::string> find_title_text(std::string_view html);

// Runs of white space to one blank, both ends trimmed, then character references decoded.
std::string clean_title(std::string_view raw);

// (u, title): the page's title when its answer, of any status, has one that is more than white
// space, else its slug title.
// Never throws for a page that cannot be fetched or read. names: the fetch's shared lookups.
std::pair<std::string, std::string> fetch_title(const std::string& u, const sitemap_http::Limits& limits,
                                                sitemap_http::Lookups* names = nullptr);

}  // namespace vestaloom::page_title
