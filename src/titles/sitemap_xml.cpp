#include "titles/sitemap_xml.h"

#include <expat.h>

#include <climits>
#include <memory>

#include "support/pystr.h"

namespace vestaloom::sitemap_xml {

namespace {

constexpr char kNamespaceSeparator = '}';

struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

// Walks the document as a stream, keeping only what the tree view would read: the direct
// children of the root named as entries, and their direct `loc` children.
struct Walk {
  XML_Parser parser = nullptr;
  int depth = 0;               // of the element being inside; 1 = the root
  std::string entry_name;      // "url" or "sitemap", fixed by the root
  bool in_entry = false;       // inside an entry at depth 2
  bool entry_done = false;     // the entry has its address
  bool in_loc = false;         // collecting a loc's own text (depth 3)
  bool loc_text_closed = false;  // a child element started: the loc's text ends there
  std::string loc_text;
  Locs out;
  bool refused = false;
};

void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char**) {
  auto* w = static_cast<Walk*>(user);
  ++w->depth;
  if (w->depth == 1) {
    w->out.is_index = _local(name) == "sitemapindex";
    w->entry_name = w->out.is_index ? "sitemap" : "url";
  } else if (w->depth == 2) {
    w->in_entry = _local(name) == w->entry_name;
    w->entry_done = false;
  } else if (w->depth == 3 && w->in_entry && !w->entry_done && _local(name) == "loc") {
    w->in_loc = true;
    w->loc_text_closed = false;
    w->loc_text.clear();
  } else if (w->in_loc) {
    w->loc_text_closed = true;
  }
}

void XMLCALL on_end(void* user, const XML_Char*) {
  auto* w = static_cast<Walk*>(user);
  if (w->depth == 3 && w->in_loc) {
    w->in_loc = false;
    std::string text = pystr::strip(w->loc_text);
    if (!text.empty()) {
      w->out.locs.push_back(std::move(text));
      w->entry_done = true;
    }
  } else if (w->depth == 2) {
    w->in_entry = false;
  }
  --w->depth;
}

void XMLCALL on_text(void* user, const XML_Char* s, int len) {
  auto* w = static_cast<Walk*>(user);
  if (w->in_loc && !w->loc_text_closed) w->loc_text.append(s, static_cast<std::size_t>(len));
}

void XMLCALL on_entity_decl(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                            const XML_Char*, const XML_Char*, const XML_Char*) {
  auto* w = static_cast<Walk*>(user);
  w->refused = true;
  XML_StopParser(w->parser, XML_FALSE);
}

}  // namespace

std::string _local(std::string_view tag) {
  auto brace = tag.rfind('}');
  return pystr::lower(brace == std::string_view::npos ? tag : tag.substr(brace + 1));
}

Locs parse_locs(std::string_view xml_text) {
  // The encoding given here overrides the declaration's: the text is UTF-8 by now.
  std::unique_ptr<XML_ParserStruct, ParserFree> p(XML_ParserCreateNS("UTF-8", kNamespaceSeparator));
  if (!p || xml_text.size() > static_cast<std::size_t>(INT_MAX)) return {};
  Walk w;
  w.parser = p.get();
  XML_SetUserData(p.get(), &w);
  XML_SetElementHandler(p.get(), on_start, on_end);
  XML_SetCharacterDataHandler(p.get(), on_text);
  XML_SetEntityDeclHandler(p.get(), on_entity_decl);
  XML_SetParamEntityParsing(p.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  XML_Status st = XML_Parse(p.get(), xml_text.data(), static_cast<int>(xml_text.size()), XML_TRUE);
  if (st != XML_STATUS_OK || w.refused) return {};
  return std::move(w.out);
}

}  // namespace vestaloom::sitemap_xml
