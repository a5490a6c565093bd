#include "titles/sitemap_xml.h"

#include <gtest/gtest.h>

namespace vestaloom::sitemap_xml {
namespace {

using Strings = std::vector<std::string>;

constexpr const char* kNs = "http://www.sitemaps.org/schemas/sitemap/0.9";

std::string urlset(const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><urlset xmlns=\"") + kNs + "\">" + body + "</urlset>";
}

TEST(SitemapXml, LocalNames) {
  EXPECT_EQ(_local("{http://x}UrlSet"), "urlset");
  EXPECT_EQ(_local("http://x}loc"), "loc");
  EXPECT_EQ(_local("LOC"), "loc");
}

TEST(SitemapXml, ParseLocsTable) {
  const std::string billion_laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
      "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
      "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
      "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
      "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
      "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
      "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
      "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
      "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
      "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">]>"
      "<urlset><url><loc>&lol9;</loc></url></urlset>";
  const std::string external =
      "<?xml version=\"1.0\"?><!DOCTYPE u [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<urlset><url><loc>&x;</loc></url></urlset>";
  struct Case {
    const char* name;
    std::string xml;
    Strings locs;
    bool is_index;
  };
  const Case cases[] = {
      {"namespaced urlset", urlset("<url><loc> https://a/1 </loc></url><url><loc>https://a/2</loc></url>"
                                   "<url><loc>\n https://a/3\n</loc></url>"),
       {"https://a/1", "https://a/2", "https://a/3"}, false},
      {"index", std::string("<sitemapindex xmlns=\"") + kNs +
                    "\"><sitemap><loc>https://a/s1.xml</loc></sitemap><sitemap><loc>https://a/s2.xml</loc></sitemap>"
                    "</sitemapindex>",
       {"https://a/s1.xml", "https://a/s2.xml"}, true},
      {"index of url entries", "<sitemapindex><url><loc>https://a/1</loc></url></sitemapindex>", {}, true},
      {"capitals, no namespace", "<URLSET><Url><LOC>https://a/1</LOC></Url></URLSET>", {"https://a/1"}, false},
      {"image loc inside url", urlset("<url xmlns:image=\"http://www.google.com/schemas/sitemap-image/1.1\">"
                                      "<image:image><image:loc>https://a/i.jpg</image:loc></image:image>"
                                      "<loc>https://a/page</loc></url>"),
       {"https://a/page"}, false},
      {"first non-blank loc wins", urlset("<url><loc>  </loc><loc>https://a/2</loc><loc>https://a/3</loc></url>"),
       {"https://a/2"}, false},
      {"loc under root not read", urlset("<loc>https://a/root</loc><url><loc>https://a/1</loc></url>"),
       {"https://a/1"}, false},
      {"loc text stops at a child", urlset("<url><loc>https://a/1<b>x</b>tail</loc></url>"), {"https://a/1"}, false},
      {"entities and CDATA", urlset("<url><loc><![CDATA[https://a/?x=1&y=2]]></loc></url>"
                                    "<url><loc>https://a/?p=1&amp;q=2</loc></url>"),
       {"https://a/?x=1&y=2", "https://a/?p=1&q=2"}, false},
      {"other root with url children", "<feed><url><loc>https://a/1</loc></url></feed>", {"https://a/1"}, false},
      {"malformed", "<urlset><url><loc>https://a/1</loc></url>", {}, false},
      {"html page", "<!doctype html><html><body><p>hi</body></html>", {}, false},
      {"empty", "", {}, false},
      {"unbound prefix", "<urlset><x:url><loc>https://a/1</loc></x:url></urlset>", {}, false},
      {"entity bomb", billion_laughs, {}, false},
      {"external entity", external, {}, false},
  };
  for (const auto& c : cases) {
    Locs r = parse_locs(c.xml);
    EXPECT_EQ(r.locs, c.locs) << c.name;
    EXPECT_EQ(r.is_index, c.is_index) << c.name;
  }
}

// The body reaches the parser decoded already: whatever its declaration names, it reads as UTF-8.
TEST(SitemapXml, ReadsTheTextWhateverTheDeclarationSays) {
  for (const char* encoding : {"windows-1252", "windows-1251", "Shift_JIS", "UTF-16", "ISO-8859-1", "no-such-thing"}) {
    std::string doc = std::string("<?xml version=\"1.0\" encoding=\"") + encoding +
                      "\"?><urlset><url><loc>https://a/cr\xC3\xA8me</loc></url></urlset>";
    EXPECT_EQ(parse_locs(doc).locs, Strings{"https://a/cr\xC3\xA8me"}) << encoding;
  }
}

}  // namespace
}  // namespace vestaloom::sitemap_xml
