// Reads the addresses a sitemap document lists: pages of a urlset, sub-sitemaps of a sitemap
// index. Names are compared by local name in lower case, so any namespace and letter case reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vestaloom::sitemap_xml {

struct Locs {
  std::vector<std::string> locs;  // in document order, repeats kept
  bool is_index = false;
};

// The local name of an element name given as "{namespace}local" or "namespace}local", in
// lower case: the text after the last "}" (the whole name when there is none).
std::string _local(std::string_view tag);

// The text of the first non-blank `loc` directly under each entry (`url`, or `sitemap` when the
// root is a `sitemapindex`) that is a direct child of the root. The document is the body already
// decoded to UTF-8 text, so it is parsed as UTF-8 whatever encoding its XML declaration names;
// namespaces are processed, and a document that is not well-formed gives {} and false.
// Entity declarations are refused (no document of the protocol needs one), so no entity
// expansion can blow up and nothing external is ever loaded.
Locs parse_locs(std::string_view xml_text);

}  // namespace vestaloom::sitemap_xml
