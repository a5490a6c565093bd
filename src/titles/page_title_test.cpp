/*
 * Tests the title code from the inside out: slugs made from addresses alone, then find_title_text
 * and clean_title chained on literal HTML, then the character reference table, then fetch_title
 * against fake servers on loopback. In most fetch tests a page's path and its title tag hold
 * different words, so the result shows whether the page or its address supplied the title. Where
 * they agree, request counts settle it. The last test changes host settings shared by the whole
 * process and clears them again.
 */
#include "titles/page_title.h"

#include <gtest/gtest.h>

#include "net/http_client.h"
#include "testing/fake_service.h"
#include "titles/html_entities.h"

namespace vestaloom::page_title {
namespace {

using testing::Answer;
using testing::FakeService;

TEST(SlugTitle, Table) {
  struct Case {
    std::string url, title;
  };
  // The segment is taken after the last slash of the whole address, before query and fragment are
  // cut: "x?next=/deep/post-name" gives "Post Name", while "/blog/?p=12" leaves only "?p=12",
  // which is cut to nothing, so the address itself comes back. Capitalising also lowers the other
  // letters ("NYC" to "Nyc") and may lengthen text, as sharp s becomes "Ss".
  const Case cases[] = {
      {"https://a.com/recipes/10-easy_vegan--recipes/", "10 Easy Vegan Recipes"},
      {"https://a.com/Best-Of-NYC.HTML", "Best Of Nyc"},
      {"https://a.com/index.php?page=2", "Index"},
      {"https://a.com/blog/?p=12", "https://a.com/blog/?p=12"},
      {"https://a.com/x?next=/deep/post-name", "Post Name"},
      {"https://a.com/x#frag/one_two", "One Two"},
      {"https://MyBlog.COM", "Myblog.com"},
      {"https://a.com/caf%C3%A9+menu.htm", "Caf%c3%a9+menu"},
      {"https://a.com/\xC3\x9F" "bad-\xC3\x89T\xC3\x89", "Ss" "bad \xC3\x89t\xC3\xA9"},
      {"https://a.com/---/", "https://a.com/---/"},
  };
  for (const auto& c : cases) EXPECT_EQ(slug_title(c.url), c.title) << c.url;
}

TEST(TitleText, ExtractionTable) {
  struct Case {
    const char* name;
    std::string html;
    std::optional<std::string> title;  // after clean_title; nullopt: no title tag
  };
  // Decoding is a single pass, so "&amp;amp;" stops at "&amp;". A legacy name without its
  // semicolon matches by its longest known prefix: "&notit;" becomes the not sign followed by
  // "it;", while the unknown "&bogus;" stays as written.
  const Case cases[] = {
      {"several lines", "<html><head><title>\n  Easy   Vegan\n\t Soup &amp;\n  Bread  </title>",
       "Easy Vegan Soup & Bread"},
      {"attributes and capitals", "<TITLE data-x=\"1\" lang=en>Hello</TiTlE>", "Hello"},
      {"first closing tag", "<title>One</title><title>Two</title>", "One"},
      {"double encoded", "<title>Fish &amp;amp; Chips</title>", "Fish &amp; Chips"},
      {"entity white space kept", "<title>&nbsp;</title>", "\u00a0"},
      {"numeric and legacy refs", "<title>&#8217;&#x2019;&#x80;&copy &notit; &bogus; &#0;</title>",
       "\u2019\u2019\u20ac\u00a9 \u00acit; &bogus; \ufffd"},
      {"pipe kept", "<title>Soup | My Blog</title>", "Soup | My Blog"},
      {"empty", "<title></title>", ""},
      {"no closing tag", "<title>Never closed", std::nullopt},
      {"none", "<html><body>no title</body></html>", std::nullopt},
  };
  for (const auto& c : cases) {
    auto raw = find_title_text(c.html);
    // Ends the test on a mismatch, so below a found raw text guarantees that c.title holds a value
    // to dereference.
    ASSERT_EQ(raw.has_value(), c.title.has_value()) << c.name;
    if (raw) {
      EXPECT_EQ(clean_title(*raw), *c.title) << c.name;
    }
  }
}

TEST(HtmlEntities, TableHasTheWholeList) {
  // Names are looked up with their semicolon as part of the key, so "amp;" and "amp" are two
  // entries, and "nbsp;x" fails because the whole key must match.
  EXPECT_EQ(html_entities::lookup("amp;"), "&");
  EXPECT_EQ(html_entities::lookup("amp"), "&");
  EXPECT_EQ(html_entities::lookup("NotNestedGreaterGreater;"), "\u2aa2\u0338");
  EXPECT_EQ(html_entities::lookup("zwnj;"), "\u200c");
  EXPECT_FALSE(html_entities::lookup("nbsp;x").has_value());
  // 1114112 is 0x110000, one past the last code point, and 0xD800 is a surrogate: both become
  // U+FFFD. 0xFFFF yields nothing, which the closing "|" makes visible.
  EXPECT_EQ(html_entities::unescape("a &amp b &#X41; &#65 &#1114112; &#xD800; &#xFFFF;|"), "a & b A A \ufffd \ufffd |");
}

TEST(FetchTitle, UsesThePageTitleWhateverTheStatusElseTheSlug) {
  FakeService site;
  site.on("/ok", [](const auto&) { return Answer::bytes(200, "text/html", "<title> Good  Page </title>"); });
  site.on("/latin", [](const auto&) {
    return Answer::bytes(200, "text/html; charset=ISO-8859-1", "<title>Cr\xE8me</title>");
  });
  site.on("/missing-page", [](const auto&) { return Answer::bytes(404, "text/html", "<title>404 Not Found</title>"); });
  site.on("/broken-page", [](const auto&) { return Answer::bytes(500, "text/html", "<title>Server Error</title>"); });
  site.on("/bare-error", [](const auto&) { return Answer::bytes(404, "text/html", "<h1>Not found</h1>"); });
  site.on("/blank-title", [](const auto&) { return Answer::bytes(200, "text/html", "<title>  \n </title>"); });
  site.on("/moved", [](const auto&) {
    Answer a = Answer::text(301, "");
    a.headers.emplace_back("Location", "/ok");
    return a;
  });
  // The fakes listen on loopback, which these limits must admit, or each expected page title would
  // come back as a slug.
  const auto limits = sitemap_http::page_limits(sitemap_http::AddressKind::Loopback);
  EXPECT_EQ(fetch_title(site.url() + "/ok", limits), std::make_pair(site.url() + "/ok", std::string("Good Page")));
  EXPECT_EQ(fetch_title(site.url() + "/latin", limits).second, "Cr\u00e8me");
  EXPECT_EQ(fetch_title(site.url() + "/missing-page", limits).second, "404 Not Found");
  EXPECT_EQ(fetch_title(site.url() + "/broken-page", limits).second, "Server Error");
  EXPECT_EQ(fetch_title(site.url() + "/bare-error", limits).second, "Bare Error");
  EXPECT_EQ(fetch_title(site.url() + "/blank-title", limits).second, "Blank Title");
  EXPECT_EQ(fetch_title(site.url() + "/moved", limits).second, "Good Page");
  // A failed connection, and on the next line a scheme other than http, must end in the slug and
  // not in an exception.
  EXPECT_EQ(fetch_title("http://127.0.0.1:1/gone-away", limits).second, "Gone Away");
  EXPECT_EQ(fetch_title("ftp://127.0.0.1/some_file", limits).second, "Some File");

  const auto requests = site.requests();
  // Stops here if nothing was recorded, since front() on an empty vector is undefined.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().header("User-Agent"), "Mozilla/5.0 (Vestaloom sitemap fetch)");
}

// White space made by character references is not trimmed, but a title of nothing else is no
// title: the page takes its slug, or its title line would have no title and make no pin.
TEST(FetchTitle, ATitleOfOnlyEncodedWhiteSpaceTakesTheSlug) {
  struct Case {
    const char* path;
    const char* title_tag;
    std::string title;
  };
  // The slug is expected in each row but "/kept". There the text "Soup" makes it a title, and its
  // decoded blank and line feed survive because trimming came before decoding.
  const Case cases[] = {
      {"/line-feed", "&#10;", "Line Feed"},
      {"/form-feed", "&#12;", "Form Feed"},
      {"/space", " &#32; ", "Space"},
      {"/no-break", "&nbsp;", "No Break"},
      {"/mixed_blanks", "&#13;&#10; &nbsp;&#x2028;\t&#x1e;&#9;", "Mixed Blanks"},
      {"/kept", "&nbsp;Soup&#10;", "\u00a0Soup\n"},
  };
  FakeService site;
  for (const auto& c : cases) {
    const std::string html = std::string("<title>") + c.title_tag + "</title>";
    // html is captured by value because the handler runs after this loop's variable is gone.
    site.on(c.path, [html](const auto&) { return Answer::bytes(200, "text/html", html); });
  }
  const auto limits = sitemap_http::page_limits(sitemap_http::AddressKind::Loopback);
  for (const auto& c : cases) EXPECT_EQ(fetch_title(site.url() + c.path, limits).second, c.title) << c.path;
}

TEST(FetchTitle, GuardRefusesPrivateAddressesAndRedirectsToThem) {
  FakeService site;
  site.on("/secret", [](const auto&) { return Answer::bytes(200, "text/html", "<title>Secret</title>"); });
  const std::string port = std::to_string(site.port());
  const auto guarded = sitemap_http::page_limits(sitemap_http::AddressKind::Public);
  for (const std::string& u : std::vector<std::string>{"http://127.0.0.1:" + port + "/secret", "http://localhost:" + port + "/secret",
                        "http://[::1]:" + port + "/secret", "http://10.1.2.3:" + port + "/secret",
                        "http://169.254.169.254/secret", "http://192.168.0.1/secret", "http://2130706433:" + port + "/secret"})
    EXPECT_EQ(fetch_title(u, guarded).second, "Secret") << u;  // the slug, not the page's title
  // The page's own title is "Secret" too, so it is this count that shows that no request got
  // through.
  EXPECT_EQ(site.request_count(), 0u);

  // A public page that redirects onto this machine is refused at the redirect.
  FakeService pub;
  pub.on("/jump-here", [port](const auto&) {
    Answer a = Answer::text(302, "");
    a.headers.emplace_back("Location", "http://127.0.0.1:" + port + "/secret");
    return a;
  });
  // The override sends the name to the fake, and the kind makes it pass as public although the
  // fake is on loopback. Both are needed to reach the redirect.
  net::set_host_override("public.example", pub.url());
  sitemap_http::set_host_kind("public.example", sitemap_http::AddressKind::Public);
  EXPECT_EQ(fetch_title("https://public.example/jump-here", guarded).second, "Jump Here");
  net::clear_host_overrides();
  sitemap_http::clear_host_kinds();
  // The public host was asked once for the redirect itself, and its target was not contacted.
  EXPECT_EQ(pub.request_count(), 1u);
  EXPECT_EQ(site.request_count(), 0u);
}

}  // namespace
}  // namespace vestaloom::page_title
