/*
 * Runs run_sitemap_fetch as a whole against in-process fake servers, after a few table tests of
 * its text helpers. A typical test registers handlers for sitemaps and pages, runs the fetch with
 * a Statuses recorder, then compares the ordered titles, the status texts and the requests the
 * fakes saw. Request counts matter as much as results, because a refused page still appears in the
 * list under its slug. Host names, their network kinds and the resolver are settings of the whole
 * process, so each test that sets them must clear them before it ends.
 */
#include "titles/sitemap_fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "net/http_client.h"
#include "testing/fake_service.h"
#include "testing/proxy_env.h"
#include "titles/sitemap_http.h"
#include "titles/title_lines.h"

namespace vestaloom::sitemap_fetch {
namespace {

using testing::Answer;
using testing::FakeService;
using testing::RecordedRequest;
using Strings = std::vector<std::string>;

Answer xml(const std::string& body) { return Answer::bytes(200, "application/xml", body); }

Answer redirect(const std::string& to) {
  Answer a = Answer::text(302, "");
  a.headers.emplace_back("Location", to);
  return a;
}

using sitemap_http::AddressKind;

// Test host names served by loopback fakes, each classed as the kind of network it plays.
class Hosts {
 public:
  // The override decides where the connection goes, and the kind decides what the address check
  // takes the host for. Without the kind, a fake on loopback could not stand for a public or
  // private network.
  void add(const std::string& host, const FakeService& service, AddressKind kind) {
    net::set_host_override(host, service.url());
    sitemap_http::set_host_kind(host, kind);
  }
  // Done in a destructor so that a failed ASSERT, which returns from the test early, leaves no
  // settings behind for the next one. It clears them for all hosts, not just those added here, so
  // a test should keep a single Hosts.
  ~Hosts() {
    net::clear_host_overrides();
    sitemap_http::clear_host_kinds();
  }
};

// Addresses go in without escaping, so one that contains "&" must be passed already escaped.
std::string urlset(const Strings& locs) {
  std::string s = "<?xml version=\"1.0\"?><urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">";
  for (const auto& l : locs) s += "<url><loc>" + l + "</loc></url>";
  return s + "</urlset>";
}

// An empty list still gives a sitemapindex root, which is enough for the document to be accepted
// as a sitemap; EmptySitemapWarns depends on that.
std::string index_of(const Strings& locs) {
  std::string s = "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">";
  for (const auto& l : locs) s += "<sitemap><loc>" + l + "</loc></sitemap>";
  return s + "</sitemapindex>";
}

// The title repeats the requested path, which lets a test match each title to its page. In a
// request made through a proxy the path is the whole address, so the title then holds that.
Answer page(const RecordedRequest& r) {
  return Answer::bytes(200, "text/html", "<title>Title of " + r.path + "</title>");
}

struct Statuses {
  Strings statuses;
  // The poster keeps a pointer to this object, which must therefore outlive the run. It needs no
  // lock: run_sitemap_fetch posts from the thread that called it, not from its fetcher threads.
  StatusPoster poster() {
    return [this](const std::string& s) { statuses.push_back(s); };
  }
};

// Both ends are included, so (b, 1, 4) gives four addresses.
Strings pages(const std::string& base, int from, int to) {
  Strings out;
  for (int i = from; i <= to; ++i) out.push_back(base + "/p/" + std::to_string(i));
  return out;
}

TEST(SitemapFetch, AddressesAndCandidates) {
  struct Case {
    std::string raw;
    Strings candidates;
  };
  // Only an address that ends in ".xml", in any letter case, is taken as exact. "a.com/s.xml?x=1"
  // ends in its query, so it is treated like a bare site and gets both common paths appended. An
  // existing scheme is kept as typed, capitals included.
  const Case cases[] = {
      {"example.com", {"https://example.com/sitemap.xml", "https://example.com/sitemap_index.xml"}},
      {"example.com///", {"https://example.com/sitemap.xml", "https://example.com/sitemap_index.xml"}},
      {"httpbin.org", {"https://httpbin.org/sitemap.xml", "https://httpbin.org/sitemap_index.xml"}},
      {"http://a.com/", {"http://a.com/sitemap.xml", "http://a.com/sitemap_index.xml"}},
      {"HTTPS://a.com/Post-Sitemap.XML", {"HTTPS://a.com/Post-Sitemap.XML"}},
      {"a.com/s.xml?x=1", {"https://a.com/s.xml?x=1/sitemap.xml", "https://a.com/s.xml?x=1/sitemap_index.xml"}},
  };
  for (const auto& c : cases) EXPECT_EQ(candidates(with_scheme(c.raw)), c.candidates) << c.raw;
}

TEST(SitemapFetch, PageLimitField) {
  // "-5" is a whole number and is raised to 1, while "12.5" and "1 2" are not numbers here and
  // give the default of 200. The thirty nines are held to 2000 by their digit count, before any
  // conversion that could overflow.
  const std::pair<const char*, int> cases[] = {{"", 200},   {"abc", 200}, {"12.5", 200},  {" 50 ", 50},
                                               {"0", 1},    {"-5", 1},    {"5000", 2000}, {"+7", 7},
                                               {"1 2", 200}, {"999999999999999999999999999999", 2000}};
  for (const auto& [field, n] : cases) EXPECT_EQ(parse_page_limit(field), n) << field;
}

TEST(SitemapFetch, SummaryAndLines) {
  SitemapFetchResult r;
  r.ordered = {{"Soup | My Blog", "https://a/soup"}, {"Stew", "https://a/stew"}};
  r.used_url = "https://a/sitemap.xml";
  r.max_pages = 200;
  r.total_found = 2;
  EXPECT_EQ(result_lines(r), (Strings{"Soup - My Blog | https://a/soup", "Stew | https://a/stew"}));
  const std::string board = "\n\nBoard column is blank — set a default above, or edit lines directly as 'title | link | board'.";
  // summary_message picks its note from the two flags alone and does not compare the counts, so
  // the test sets the flags by hand along with numbers that fit them.
  r.under_limit = true;
  EXPECT_EQ(summary_message(r), "Added 2 title(s) from https://a/sitemap.xml.\n\nThe sitemap only contained 2 URL(s) — "
                                "fewer than the 200 you asked for. All 2 were added." + board);
  r.under_limit = false;
  r.over_limit = true;
  r.max_pages = 2;
  r.total_found = 350;
  EXPECT_EQ(summary_message(r), "Added 2 title(s) from https://a/sitemap.xml.\n\n(The sitemap had more than 2 URLs — "
                                "truncated to your limit.)" + board);
  // With neither flag set the sitemap held exactly the number asked for, and the message carries
  // no note.
  r.over_limit = false;
  r.total_found = 2;
  EXPECT_EQ(summary_message(r), "Added 2 title(s) from https://a/sitemap.xml." + board);
}

// A title may hold line breaks once its character references are decoded; each page must
// still read back as one title line whose link is its address.
TEST(SitemapFetch, EveryLineBreakInATitleBecomesABlank) {
  const std::pair<const char*, std::string> breaks[] = {
      {"LF", "\n"},      {"CR", "\r"},      {"CR LF", "\r\n"},  {"VT", "\v"},
      {"FF", "\f"},      {"FS", "\x1c"},    {"GS", "\x1d"},    {"RS", "\x1e"},
      {"NEL", "\u0085"}, {"LS", "\u2028"},  {"PS", "\u2029"},  {"two LFs", "\n\n"}};
  for (const auto& [name, br] : breaks) {
    SitemapFetchResult r;
    r.ordered = {{"Soup" + br + "Bread", "https://a/soup"}, {br + "Stew" + br, "https://a/stew"}};
    Strings lines = result_lines(r);
    title_lines::ParsedLines parsed = title_lines::parse_lines(title_lines::text_to_append("", lines));
    // CR LF is one break and gives one blank. Two line feeds split the title into "Soup", an empty
    // piece and "Bread", which join with two blanks.
    const std::string between = std::string(name) == "two LFs" ? "  " : " ";
    EXPECT_EQ(lines.at(0), "Soup" + between + "Bread | https://a/soup") << name;
    // The second title starts with a break, so its line starts with a blank; reading the lines
    // back trims that and leaves "Stew".
    EXPECT_EQ(parsed.titles, (Strings{"Soup" + between + "Bread", "Stew"})) << name;
    EXPECT_EQ(parsed.links, (Strings{"https://a/soup", "https://a/stew"})) << name;
  }
}

TEST(SitemapFetch, EncodedLineBreaksInFetchedTitlesGiveOneLinePerPage) {
  FakeService site;
  const std::string b = site.url();
  const Strings titles = {"Soup&#10;Bread", "Stew&#13;&#10;Dumplings", "Pie&#x2028;Crust", "Tea&#12;Cakes"};
  site.on("/sitemap.xml", [b](const auto&) { return xml(urlset(pages(b, 1, 4))); });
  site.on("/p/", [titles](const RecordedRequest& r) {
    // Dropping the three characters of "/p/" leaves the page number, which counts from 1: "/p/3"
    // picks titles[2].
    return Answer::bytes(200, "text/html", "<title>" + titles.at(std::stoi(r.path.substr(3)) - 1) + "</title>");
  });
  Statuses run;
  SitemapFetchResult r = run_sitemap_fetch(b + "/sitemap.xml", 10, run.poster());
  // Goes through the same text form the title box uses, so a break left inside a title would show
  // up as an additional line and shift the links.
  title_lines::ParsedLines parsed = title_lines::parse_lines(title_lines::text_to_append("", result_lines(r)));
  EXPECT_EQ(parsed.titles, (Strings{"Soup Bread", "Stew Dumplings", "Pie Crust", "Tea Cakes"}));
  EXPECT_EQ(parsed.links, pages(b, 1, 4));
}

TEST(SitemapFetch, NoSitemapListsTheCandidates) {
  FakeService site;
  // Status 200 alone does not make a sitemap: the text must also contain "<urlset" or
  // "<sitemapindex", so this candidate is passed over.
  site.on("/sitemap_index.xml", [](const auto&) { return Answer::bytes(200, "text/html", "<html>nope</html>"); });
  Hosts hosts;
  hosts.add("nosite.example", site, AddressKind::Public);
  Statuses run;
  try {
    run_sitemap_fetch("nosite.example//", 10, run.poster());
    // Reached only if the run returns. FAIL records the failure and leaves the test without
    // throwing, so the handler below cannot swallow it.
    FAIL() << "no sitemap should be found";
  } catch (const SitemapFetchFailed& e) {
    EXPECT_EQ(e.box(), SitemapFetchFailed::Box::Error);
    EXPECT_STREQ(e.what(), "Couldn't find a sitemap. Tried:\nhttps://nosite.example/sitemap.xml\n"
                           "https://nosite.example/sitemap_index.xml\n\nPaste the exact sitemap.xml URL instead.");
  }
  // One request for each candidate, with no retry.
  EXPECT_EQ(site.request_count(), 2u);
  // The first status is posted only after a sitemap has been found.
  EXPECT_TRUE(run.statuses.empty());
}

TEST(SitemapFetch, EmptySitemapWarns) {
  FakeService site;
  // An index without entries passes as a sitemap, so the run gets past the search and fails later,
  // with a warning instead of an error.
  site.on("/sitemap.xml", [](const auto&) { return xml(index_of({})); });
  Statuses run;
  try {
    run_sitemap_fetch(site.url(), 10, run.poster());
    FAIL();
  } catch (const SitemapFetchFailed& e) {
    EXPECT_EQ(e.box(), SitemapFetchFailed::Box::Warning);
    EXPECT_STREQ(e.what(), "Sitemap had no page URLs.");
  }
  // The check for no pages comes before the "Found" status, so the index status is the only one
  // posted.
  EXPECT_EQ(run.statuses, Strings{"Sitemap index with 0 sub-sitemap(s) — expanding…"});
}

TEST(SitemapFetch, IndexWithFailingSubSitemapAndLimitCut) {
  FakeService site;
  const std::string b = site.url();
  // Answers 200 but holds no sitemap root, which forces the search on to the second candidate.
  site.on("/sitemap.xml", [](const auto&) { return Answer::bytes(200, "text/html", "<html>not here</html>"); });
  site.on("/sitemap_index.xml", [b](const auto&) {
    return xml(index_of({b + "/s1.xml", b + "/s2.xml", b + "/s3.xml", b + "/s4.xml"}));
  });
  // Repeats inside and across sub-sitemaps count towards the limit but yield one page each.
  site.on("/s1.xml", [b](const auto&) { return xml(urlset({b + "/p/1", b + "/p/2", b + "/p/1"})); });
  // The dropped connection makes the read fail, so expand returns false and the loop moves on
  // without posting: the statuses below go from 1/4 straight to 3/4.
  site.on("/s2.xml", [](const auto&) { Answer a; a.drop = true; return a; });
  site.on("/s3.xml", [b](const auto&) { return xml(urlset({b + "/p/2", b + "/p/3", b + "/p/4", b + "/p/5"})); });
  site.on("/s4.xml", [b](const auto&) { return xml(urlset({b + "/p/9"})); });
  site.on("/p/", page);

  Statuses run;
  SitemapFetchResult r = run_sitemap_fetch(b + "/", 4, run.poster());
  EXPECT_EQ(r.used_url, b + "/sitemap_index.xml");
  // s1 and s3 list seven addresses, of which five are distinct. total_found is taken after repeats
  // go and before the cut, so it is 5 against a limit of 4.
  EXPECT_EQ(r.total_found, 5);
  EXPECT_TRUE(r.over_limit);
  EXPECT_FALSE(r.under_limit);
  EXPECT_EQ(r.max_pages, 4);
  ASSERT_EQ(r.ordered.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r.ordered[i].second, b + "/p/" + std::to_string(i + 1));
    EXPECT_EQ(r.ordered[i].first, "Title of /p/" + std::to_string(i + 1));
  }
  // The first two counts include repeats (3, then 3 + 4 = 7), while "Found 4" is the number left
  // after repeats and the limit are applied. As 7 reaches the limit of 4, s4.xml is not read.
  EXPECT_EQ(run.statuses, (Strings{"Sitemap index with 4 sub-sitemap(s) — expanding…",
                                   "Expanded 1/4 sub-sitemaps — 3 URL(s) so far…",
                                   "Expanded 3/4 sub-sitemaps — 7 URL(s) so far…",
                                   "Found 4 URL(s). Fetching page titles…", "Fetched titles 4/4…"}));
  for (const auto& req : site.requests()) EXPECT_NE(req.path, "/s4.xml") << "expansion goes on past the limit";
}

// While an index is expanded, its counts and its stop rule take every address listed, repeats
// included, and every entry is read, one listed twice too; repeats go only at the end.
TEST(SitemapFetch, ExpansionCountsRepeatsAndReadsEveryEntry) {
  FakeService site;
  const std::string b = site.url();
  site.on("/a.xml", [b](const auto&) { return xml(urlset(pages(b, 1, 3))); });
  site.on("/b.xml", [b](const auto&) { return xml(urlset({b + "/p/4", b + "/p/2", b + "/p/5"})); });
  site.on("/two.xml", [b](const auto&) { return xml(index_of({b + "/a.xml", b + "/b.xml"})); });
  site.on("/twice.xml", [b](const auto&) { return xml(index_of({b + "/a.xml", b + "/a.xml", b + "/b.xml"})); });
  site.on("/p/", page);
  struct Case {
    const char* index;
    int max_pages;
    Strings expanded;
    std::size_t pages;
    bool under_limit;
    int b_reads;
  };
  // a.xml and b.xml list three addresses each and share one, so together they give five distinct
  // pages. In the last row the count is 3 after a.xml, still below the limit of 5, so b.xml is
  // read; the five distinct pages then equal the limit and neither flag is set.
  const Case cases[] = {
      {"/two.xml", 200,
       {"Expanded 1/2 sub-sitemaps — 3 URL(s) so far…", "Expanded 2/2 sub-sitemaps — 6 URL(s) so far…"}, 5, true, 1},
      {"/twice.xml", 200,
       {"Expanded 1/3 sub-sitemaps — 3 URL(s) so far…", "Expanded 2/3 sub-sitemaps — 6 URL(s) so far…",
        "Expanded 3/3 sub-sitemaps — 9 URL(s) so far…"},
       5, true, 1},
      // Six addresses counted with repeats reach the limit of 5 before b.xml is read, though
      // only three distinct pages remain.
      {"/twice.xml", 5,
       {"Expanded 1/3 sub-sitemaps — 3 URL(s) so far…", "Expanded 2/3 sub-sitemaps — 6 URL(s) so far…"}, 3, true, 0},
      {"/two.xml", 5,
       {"Expanded 1/2 sub-sitemaps — 3 URL(s) so far…", "Expanded 2/2 sub-sitemaps — 6 URL(s) so far…"}, 5, false, 1},
  };
  for (const auto& c : cases) {
    // The service records requests across all rows, so the counts below start from this mark to
    // cover the current run only.
    const std::size_t before = site.request_count();
    Statuses run;
    SitemapFetchResult r = run_sitemap_fetch(b + c.index, c.max_pages, run.poster());
    Strings expanded;
    for (const auto& st : run.statuses)
      if (st.rfind("Expanded", 0) == 0) expanded.push_back(st);
    EXPECT_EQ(expanded, c.expanded) << c.index << " " << c.max_pages;
    ASSERT_EQ(r.ordered.size(), c.pages) << c.index << " " << c.max_pages;
    const Strings order = {b + "/p/1", b + "/p/2", b + "/p/3", b + "/p/4", b + "/p/5"};
    for (std::size_t i = 0; i < c.pages; ++i) EXPECT_EQ(r.ordered[i].second, order[i]);
    EXPECT_EQ(r.total_found, static_cast<int>(c.pages));
    EXPECT_EQ(r.under_limit, c.under_limit);
    EXPECT_FALSE(r.over_limit);
    int a_reads = 0, b_reads = 0;
    const auto requests = site.requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
      a_reads += requests[i].path == "/a.xml";
      b_reads += requests[i].path == "/b.xml";
    }
    // Entries of the top index are expanded without asking to_read, so a document listed twice
    // there is read twice. Deeper entries do go through that check.
    EXPECT_EQ(a_reads, std::string(c.index) == "/twice.xml" ? 2 : 1) << c.index;
    EXPECT_EQ(b_reads, c.b_reads) << c.index << " " << c.max_pages;
  }
}

TEST(SitemapFetch, NestedIndexesAreExpandedNotFetchedAsPages) {
  FakeService site;
  const std::string b = site.url();
  // top.xml lists itself, so it is expanded once more at depth 1. From there mid.xml would be at
  // depth 2, but it was already read at depth 1, which is no deeper, so to_read turns it down.
  site.on("/top.xml", [b](const auto&) { return xml(index_of({b + "/mid.xml", b + "/top.xml"})); });
  // mid lists itself and a deeper index; each document is read once.
  site.on("/mid.xml", [b](const auto&) { return xml(index_of({b + "/mid.xml", b + "/leaf.xml", b + "/d1.xml"})); });
  site.on("/leaf.xml", [b](const auto&) { return xml(urlset({b + "/p/1"})); });
  site.on("/d1.xml", [b](const auto&) { return xml(index_of({b + "/d2.xml"})); });
  // Depths run mid 1, d1 2, d2 3. d2.xml is read, but as an index at MAX_INDEX_DEPTH its entries
  // are not followed, so d3.xml must not be requested.
  site.on("/d2.xml", [b](const auto&) { return xml(index_of({b + "/d3.xml"})); });
  site.on("/d3.xml", [b](const auto&) { return xml(urlset({b + "/p/too-deep"})); });
  site.on("/p/", page);

  Statuses run;
  SitemapFetchResult r = run_sitemap_fetch(b + "/top.xml", 10, run.poster());
  ASSERT_EQ(r.ordered.size(), 1u);
  EXPECT_EQ(r.ordered[0].second, b + "/p/1");
  EXPECT_TRUE(r.under_limit);
  int mid_reads = 0;
  for (const auto& req : site.requests()) {
    mid_reads += req.path == "/mid.xml";
    EXPECT_NE(req.path, "/d3.xml");
  }
  EXPECT_EQ(mid_reads, 1);
}

// An index reached first where the depth limit stops it is expanded when it is reached again
// higher up; one already expanded high enough is not read again.
TEST(SitemapFetch, ANestedIndexIsExpandedAtTheShallowestDepthItIsReached) {
  FakeService site;
  const std::string b = site.url();
  struct Shape {
    const char* name;
    std::map<std::string, Strings> indexes;  // "a" is the top; any document not listed here is a urlset of one page
    Strings pages;                           // the documents whose page is collected, in order
    std::map<std::string, int> reads;
  };
  // In the first shape c is reached through b and d at depth 3 and cut there; e then reaches it at
  // depth 2, so it is read again and leaf follows at depth 3. A urlset at the limit still gives
  // its pages. In the third shape g reaches c at depth 3 as well, which is no improvement, so only
  // the way through e causes the second read. There c also lists d, already read at depth 2, and d
  // is not repeated.
  const Shape shapes[] = {
      {"deep way first", {{"a", {"b", "e"}}, {"b", {"d"}}, {"d", {"c"}}, {"e", {"c"}}, {"c", {"leaf"}}},
       {"leaf"}, {{"c", 2}, {"leaf", 1}}},
      {"shallow way first", {{"a", {"e", "b"}}, {"b", {"d"}}, {"d", {"c"}}, {"e", {"c"}}, {"c", {"leaf"}}},
       {"leaf"}, {{"c", 1}, {"leaf", 1}}},
      {"two deep ways, then a shallow one",
       {{"a", {"b", "f", "e"}}, {"b", {"d"}}, {"f", {"g"}}, {"d", {"c"}}, {"g", {"c"}}, {"e", {"c"}}, {"c", {"leaf", "d"}}},
       {"leaf"}, {{"c", 2}, {"d", 1}, {"leaf", 1}}},
      {"too deep every way", {{"a", {"b"}}, {"b", {"d"}}, {"d", {"c"}}, {"c", {"leaf"}}}, {}, {{"c", 1}, {"leaf", 0}}},
  };
  // The handler runs on another thread while the test waits for the fetch, so the counts and the
  // current shape are shared under this lock.
  std::mutex mu;
  std::map<std::string, int> reads;
  const Shape* shape = nullptr;
  site.on("/s/", [&](const RecordedRequest& r) {
    // Removes "/s/" in front and ".xml" behind, seven characters in all: "/s/leaf.xml" has eleven,
    // which leaves the four of "leaf".
    const std::string doc = r.path.substr(3, r.path.size() - 7);
    std::lock_guard<std::mutex> lk(mu);
    ++reads[doc];
    auto it = shape->indexes.find(doc);
    if (it == shape->indexes.end()) return xml(urlset({b + "/p/" + doc}));
    Strings locs;
    for (const auto& sub : it->second) locs.push_back(b + "/s/" + sub + ".xml");
    return xml(index_of(locs));
  });
  site.on("/p/", page);
  for (const Shape& sh : shapes) {
    {
      // The inner block releases the lock before the run starts. Held any longer, it would block
      // the handler, and the fetch would wait for an answer that cannot come.
      std::lock_guard<std::mutex> lk(mu);
      shape = &sh;
      reads.clear();
    }
    Statuses run;
    Strings got;
    try {
      // The loop binds to a member of the returned temporary, which keeps the whole result alive
      // until the loop ends.
      for (const auto& [title, url] : run_sitemap_fetch(b + "/s/a.xml", 10, run.poster()).ordered) got.push_back(url);
    } catch (const SitemapFetchFailed& e) {
      // The shape without reachable pages is expected to end here with got still empty. Checking
      // the text keeps a failure to find the sitemap from passing as that case.
      EXPECT_STREQ(e.what(), "Sitemap had no page URLs.") << sh.name;
    }
    Strings want;
    for (const auto& doc : sh.pages) want.push_back(b + "/p/" + doc);
    EXPECT_EQ(got, want) << sh.name;
    std::lock_guard<std::mutex> lk(mu);
    // A document that was not requested is absent from the map, and operator[] then supplies the 0
    // expected for leaf in the last shape.
    for (const auto& [doc, n] : sh.reads) EXPECT_EQ(reads[doc], n) << sh.name << ": reads of " << doc;
  }
}

TEST(SitemapFetch, AtMostEightFetchesAtOnceAndSitemapOrderKept) {
  FakeService site;
  const std::string b = site.url();
  const int n = 30;
  site.on("/sitemap.xml", [b](const auto&) { return xml(urlset(pages(b, 1, n))); });
  std::atomic<int> in_flight{0}, peak{0};
  site.on("/p/", [&](const RecordedRequest& r) {
    // Counts this request among those running, and the loop below raises peak to that number. A
    // failed exchange reloads seen, so the loop ends once the stored peak is at least now, even
    // when several handlers update it together.
    int now = ++in_flight;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
    // Early pages answer slowest, so completion order differs from sitemap order.
    int i = std::stoi(r.path.substr(3));
    // The product is reduced modulo 60 before 10 is added: page 1 waits 35 ms, page 19 waits 65 ms
    // and page 30 waits 10 ms. The uneven waits let later pages finish before earlier ones.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * (n - i) % 60 + 10));
    --in_flight;
    return page(r);
  });

  Statuses run;
  SitemapFetchResult r = run_sitemap_fetch(b + "/sitemap.xml", 2000, run.poster());
  EXPECT_LE(peak.load(), MAX_FETCHERS);
  // The upper bound alone would also hold for fetches made one by one; this shows that they really
  // overlap.
  EXPECT_GE(peak.load(), 2);
  ASSERT_EQ(r.ordered.size(), static_cast<std::size_t>(n));
  // Titles arrive in completion order and are stored by page index, which is what restores the
  // order checked here.
  for (int i = 0; i < n; ++i) EXPECT_EQ(r.ordered[i].first, "Title of /p/" + std::to_string(i + 1));
  EXPECT_EQ(r.total_found, n);
  EXPECT_TRUE(r.under_limit);
}

TEST(SitemapFetch, ProgressAtEveryFifthAndTheLast) {
  FakeService site;
  const std::string b = site.url();
  site.on("/twelve.xml", [b](const auto&) { return xml(urlset(pages(b, 1, 12))); });
  site.on("/ten.xml", [b](const auto&) { return xml(urlset(pages(b, 1, 10))); });
  site.on("/p/", page);
  struct Case {
    const char* doc;
    Strings progress;
  };
  // The last title is reported even when it is not a fifth one, as with 12. When it is both, as
  // with 10, one status covers it and not two.
  const Case cases[] = {{"/twelve.xml", {"Fetched titles 5/12…", "Fetched titles 10/12…", "Fetched titles 12/12…"}},
                        {"/ten.xml", {"Fetched titles 5/10…", "Fetched titles 10/10…"}}};
  for (const auto& c : cases) {
    Statuses run;
    SitemapFetchResult r = run_sitemap_fetch(b + c.doc, 12, run.poster());
    Strings expected{"Found " + std::to_string(r.ordered.size()) + " URL(s). Fetching page titles…"};
    expected.insert(expected.end(), c.progress.begin(), c.progress.end());
    // Compares the whole list: a plain urlset has nothing to expand, so "Found" is the first
    // status.
    EXPECT_EQ(run.statuses, expected) << c.doc;
    EXPECT_FALSE(r.over_limit);
    // The limit is 12 for both documents, so twelve pages meet it exactly and only ten fall below
    // it.
    EXPECT_EQ(r.under_limit, std::string(c.doc) == "/ten.xml");
  }
}

TEST(SitemapFetch, RemoteSitemapCannotPointAtThisMachine) {
  FakeService local;
  // Serves a telltale title for whatever is asked, so a request that slipped through would show in
  // the title as well as in the count.
  local.on("/", [](const auto&) { return Answer::bytes(200, "text/html", "<title>Handoff data</title>"); });
  FakeService remote;
  const std::string lp = std::to_string(local.port());
  remote.on("/sitemap.xml", [lp](const auto&) {
    // The second entry is refused when it is expanded. It is skipped as a sub-sitemap that could
    // not be read, so it adds no page and does not end the run.
    return xml(index_of({"https://blog.example/posts.xml", "http://127.0.0.1:" + lp + "/sub.xml"}));
  });
  remote.on("/posts.xml", [lp](const auto&) {
    return xml(urlset({"https://blog.example/real-post", "http://127.0.0.1:" + lp + "/next",
                       "http://localhost:" + lp + "/status-page"}));
  });
  remote.on("/real-post", [](const auto&) { return Answer::bytes(200, "text/html", "<title>Real Post</title>"); });
  Hosts hosts;
  hosts.add("blog.example", remote, AddressKind::Public);
  Statuses run;
  SitemapFetchResult r = run_sitemap_fetch("blog.example", 10, run.poster());
  // Refused pages stay in the result with a title made from their address; the check stops the
  // request, not the listing.
  ASSERT_EQ(r.ordered.size(), 3u);
  EXPECT_EQ(r.ordered[0].first, "Real Post");
  EXPECT_EQ(r.ordered[1].first, "Next");
  EXPECT_EQ(r.ordered[2].first, "Status Page");
  EXPECT_EQ(local.request_count(), 0u);
}

TEST(SitemapFetch, BodyIsDecodedBeforeParsingWhateverTheDeclaration) {
  FakeService site;
  const std::string b = site.url();
  const std::string locs = "<urlset><url><loc>" + b + "/p/1</loc></url></urlset>";
  struct Case {
    const char* doc;
    std::string content_type, body;
    std::string loc;
  };
  // In the first three rows the body is plain ASCII, so the encoding named in the XML declaration
  // must not keep the addresses from being found. In the last, the byte E8 has to arrive in the
  // address as the UTF-8 pair C3 A8.
  const Case cases[] = {
      {"/cp1252.xml", "application/xml", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + locs, b + "/p/1"},
      {"/cp1251.xml", "text/xml", "<?xml version='1.0' encoding='windows-1251'?>\n" + locs, b + "/p/1"},
      {"/sjis.xml", "application/xml", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>" + locs, b + "/p/1"},
      {"/latin1.xml", "text/xml; charset=ISO-8859-1",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?><urlset><url><loc>" + b + "/p/cr\xE8me</loc></url></urlset>",
       b + "/p/cr\xC3\xA8me"},
  };
  // Each handler keeps its own copy of the row.
  for (const auto& c : cases) site.on(c.doc, [c](const auto&) { return Answer::bytes(200, c.content_type, c.body); });
  site.on("/p/", page);
  for (const auto& c : cases) {
    Statuses run;
    SitemapFetchResult r = run_sitemap_fetch(b + c.doc, 10, run.poster());
    ASSERT_EQ(r.ordered.size(), 1u) << c.doc;
    EXPECT_EQ(r.ordered[0].second, c.loc) << c.doc;
  }
}

// What a request is checked against is the one lookup it connects with: the sitemap's own kind
// comes from its request, not from asking the name again afterwards.
TEST(SitemapFetch, OneLookupPerRequest) {
  FakeService site;
  const std::string b = "http://feed.test:" + std::to_string(site.port());
  site.on("/sitemap.xml", [b](const auto&) { return xml(urlset({b + "/p/soup", b + "/p/stew"})); });
  site.on("/p/", page);
  std::mutex mu;
  int lookups = 0;
  // The resolver is also called from the fetcher threads, so the counter is locked. It answers
  // with loopback, so the user's own sitemap address counts as this machine and its pages there
  // are allowed.
  sitemap_http::set_resolver([&](const std::string& host) {
    std::lock_guard<std::mutex> lk(mu);
    lookups += host == "feed.test";
    return Strings{"127.0.0.1"};
  });
  Statuses run;
  SitemapFetchResult r = run_sitemap_fetch(b + "/sitemap.xml", 10, run.poster());
  // The resolver refers to local variables of this test and must be removed before they go out of
  // scope.
  sitemap_http::clear_resolver();
  const std::vector<std::pair<std::string, std::string>> want = {{"Title of /p/soup", b + "/p/soup"},
                                                                 {"Title of /p/stew", b + "/p/stew"}};
  EXPECT_EQ(r.ordered, want);
  // One for the sitemap and one for each of the two pages. A fourth would mean that an address was
  // checked on a different lookup from the one used to connect.
  EXPECT_EQ(lookups, 3);
}

// A sitemap on the user's own network may list pages and sub-sitemaps there, but nothing on
// this machine.
TEST(SitemapFetch, PrivateSitemapReachesItsOwnNetworkOnly) {
  FakeService nas, printer, local;
  local.on("/", [](const auto&) { return Answer::bytes(200, "text/html", "<title>Handoff data</title>"); });
  const std::string lp = "http://127.0.0.1:" + std::to_string(local.port());
  // Of the three sub-sitemaps, the one on another host of the same private network is allowed and
  // the loopback one is refused, because what counts is the kind of network and not the host name.
  nas.on("/sitemap.xml", [lp](const auto&) {
    return xml(index_of({"https://nas.lan/posts.xml", "https://printer.lan/more.xml", lp + "/sub.xml"}));
  });
  nas.on("/posts.xml", [lp](const auto&) {
    return xml(urlset({"https://nas.lan/p/one", "https://printer.lan/p/two", lp + "/p/three"}));
  });
  printer.on("/more.xml", [](const auto&) { return xml(urlset({"https://printer.lan/p/four"})); });
  nas.on("/p/", page);
  printer.on("/p/", page);
  Hosts hosts;
  hosts.add("nas.lan", nas, AddressKind::Private);
  hosts.add("printer.lan", printer, AddressKind::Private);

  Statuses run;
  SitemapFetchResult r = run_sitemap_fetch("nas.lan", 10, run.poster());
  // posts.xml is expanded before more.xml, so "four" comes last. "Three" is a slug: the page is on
  // loopback and was not asked.
  std::vector<std::pair<std::string, std::string>> want = {{"Title of /p/one", "https://nas.lan/p/one"},
                                                           {"Title of /p/two", "https://printer.lan/p/two"},
                                                           {"Three", lp + "/p/three"},
                                                           {"Title of /p/four", "https://printer.lan/p/four"}};
  EXPECT_EQ(r.ordered, want);
  EXPECT_EQ(local.request_count(), 0u);
}

// A sitemap from a public host reaches no private address, directly or through a redirect, and
// a private address whose sitemap redirects to a public host counts as public.
TEST(SitemapFetch, PublicSitemapCannotPointInwardRedirectsIncluded) {
  FakeService nas, blog;
  nas.on("/p/", page);
  // Must stay unread. It can be reached only through the redirect from go.xml, and reading it
  // would make that run succeed.
  nas.on("/sitemap.xml", [](const auto&) { return xml(urlset({"https://nas.lan/p/private"})); });
  // The typed address is private, but the kind that governs its pages is that of the host which
  // finally answered, so the result must equal that of starting at the public host.
  nas.on("/old.xml", [](const auto&) { return redirect("https://blog.example/sitemap.xml"); });
  blog.on("/sitemap.xml", [](const auto&) {
    return xml(urlset({"https://nas.lan/p/one", "https://blog.example/jump", "https://blog.example/real-post"}));
  });
  blog.on("/jump", [](const auto&) { return redirect("https://nas.lan/p/two"); });
  blog.on("/real-post", [](const auto&) { return Answer::bytes(200, "text/html", "<title>Real Post</title>"); });
  blog.on("/go.xml", [](const auto&) { return redirect("https://nas.lan/sitemap.xml"); });
  Hosts hosts;
  hosts.add("nas.lan", nas, AddressKind::Private);
  hosts.add("blog.example", blog, AddressKind::Public);

  // "One" is refused directly and "Jump" at its redirect, so both carry slugs, while the page on
  // the public host gives its own title.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"One", "https://nas.lan/p/one"}, {"Jump", "https://blog.example/jump"}, {"Real Post", "https://blog.example/real-post"}};
  for (const char* start : {"https://blog.example/sitemap.xml", "https://nas.lan/old.xml"}) {
    Statuses run;
    EXPECT_EQ(run_sitemap_fetch(start, 10, run.poster()).ordered, want) << start;
  }
  Statuses run;
  // The address ends in ".xml" and is therefore the only candidate. Its redirect is refused, the
  // search swallows that failure, and the run reports that no sitemap was found.
  EXPECT_THROW(run_sitemap_fetch("https://blog.example/go.xml", 10, run.poster()), SitemapFetchFailed);

  // The single request is the one for the private address the user typed. ASSERT guards the index
  // on the next line.
  ASSERT_EQ(nas.request_count(), 1u);
  EXPECT_EQ(nas.requests()[0].path, "/old.xml");
}

// Behind a proxy that alone resolves outside names, the sitemap and its pages come through it
// though this machine finds no address for the name, which it asks once for the whole fetch;
// what the addresses say of themselves is still checked, redirects included.
TEST(SitemapFetch, ThroughAProxyThatResolvesTheNames) {
  FakeService proxy, local;
  local.on("/", [](const auto&) { return Answer::bytes(200, "text/html", "<title>Handoff data</title>"); });
  const std::string lp = std::to_string(local.port());
  const std::string shop = "http://shop.invalid";
  // A client sends a proxy the whole address as the request target for plain http, so these
  // handlers are registered under full addresses and not paths.
  proxy.on(shop + "/sitemap.xml", [&](const auto&) {
    return xml(urlset({shop + "/p/soup", shop + "/p/stew", "http://127.0.0.1:" + lp + "/p/secret",
                       "http://localhost:" + lp + "/status-page", shop + "/jump"}));
  });
  proxy.on(shop + "/p/", [](const RecordedRequest& r) {
    return Answer::bytes(200, "text/html", "<title>" + r.path.substr(r.path.rfind('/') + 1) + " recipe</title>");
  });
  proxy.on(shop + "/jump", [&](const auto&) { return redirect("http://localhost:" + lp + "/admin"); });
  std::mutex mu;
  std::map<std::string, int> lookups;
  sitemap_http::set_resolver([&](const std::string& host) {
    std::lock_guard<std::mutex> lk(mu);
    ++lookups[host];
    // An empty answer means that this machine knows no address for the name. Behind the proxy that
    // alone must not refuse the request.
    return Strings{};
  });
  // Clears the resolver however the test ends. It is declared after mu and lookups and so is
  // destroyed before them, which keeps the resolver from outliving the variables it refers to.
  struct Unset {
    ~Unset() { sitemap_http::clear_resolver(); }
  } unset;
  testing::ProxyEnv env({{"http_proxy", proxy.url()}});

  Statuses run;
  SitemapFetchResult r = run_sitemap_fetch(shop + "/sitemap.xml", 10, run.poster());
  // The two loopback pages and the redirect to localhost are refused and show slugs, while the
  // recipe titles can only have come through the proxy.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"soup recipe", shop + "/p/soup"},
      {"stew recipe", shop + "/p/stew"},
      {"Secret", "http://127.0.0.1:" + lp + "/p/secret"},
      {"Status Page", "http://localhost:" + lp + "/status-page"},
      {"Jump", shop + "/jump"}};
  EXPECT_EQ(r.ordered, want);
  EXPECT_EQ(lookups, (std::map<std::string, int>{{"localhost", 1}, {"shop.invalid", 1}}));
  EXPECT_EQ(local.request_count(), 0u);
  const auto requests = proxy.requests();
  // The sitemap, the two recipes and the jump; the address the jump leads to was not passed to the
  // proxy.
  EXPECT_EQ(requests.size(), 4u);
  for (const auto& req : requests) {
    EXPECT_EQ(req.target.rfind(shop + "/", 0), 0u) << req.target;
    EXPECT_EQ(req.header("Host"), "shop.invalid");
  }
}

// Behind a proxy that resolves names, a name this machine finds on its own network or itself
// is refused as on a direct connection, and never reaches the proxy; the eight fetchers asking
// for a new name at once share one lookup, and the next fetch asks again.
TEST(SitemapFetch, ThroughAProxyANameThatLeadsInwardHereIsRefused) {
  FakeService proxy;
  const std::string shop = "http://shop.invalid", cdn = "http://cdn.invalid";
  // Eight new addresses on one host come first, enough to occupy all eight fetchers, so they are
  // likely to ask for the same name at the same moment.
  Strings locs = pages(cdn, 1, 8);
  for (const char* inward : {"http://me.test/p/secret", "http://router.test/p/admin", "http://nas.test/p/files"})
    locs.push_back(inward);
  locs.push_back(shop + "/jump");
  proxy.on(shop + "/sitemap.xml", [&](const auto&) { return xml(urlset(locs)); });
  proxy.on(shop + "/jump", [](const auto&) { return redirect("http://me.test/p/jumped"); });
  proxy.on(cdn + "/p/", page);
  std::mutex mu;
  std::map<std::string, int> lookups;
  // nas.test has a public address and a link-local one: a single inward address among several must
  // be enough to refuse the name. Names not listed here resolve to nothing and are left to the
  // proxy.
  const std::map<std::string, Strings> here = {
      {"me.test", {"127.0.0.1"}}, {"router.test", {"192.168.1.1"}}, {"nas.test", {"93.184.216.34", "fe80::2"}}};
  sitemap_http::set_resolver([&](const std::string& host) {
    {
      // The lock covers only the count. Held through the sleep, it would put lookups of different
      // names in a queue.
      std::lock_guard<std::mutex> lk(mu);
      ++lookups[host];
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the fetchers ask while it runs
    auto it = here.find(host);
    return it == here.end() ? Strings{} : it->second;
  });
  struct Unset {
    ~Unset() { sitemap_http::clear_resolver(); }
  } unset;
  testing::ProxyEnv env({{"http_proxy", proxy.url()}});

  // Lookups live as long as one run, so after each pass each name must have been asked exactly as
  // many times as there have been runs.
  for (int run = 1; run <= 2; ++run) {
    Statuses statuses;
    SitemapFetchResult r = run_sitemap_fetch(shop + "/sitemap.xml", 20, statuses.poster());
    // Eight pages on the first host, three that lead inward and the jump.
    ASSERT_EQ(r.ordered.size(), 12u);
    EXPECT_EQ(r.ordered[0], std::make_pair("Title of " + cdn + "/p/1", cdn + "/p/1"));
    EXPECT_EQ(r.ordered[8].first, "Secret");
    EXPECT_EQ(r.ordered[9].first, "Admin");
    EXPECT_EQ(r.ordered[10].first, "Files");
    EXPECT_EQ(r.ordered[11].first, "Jump");
    // me.test is both a listed page and the target of the jump, and still counts once in each run.
    const std::map<std::string, int> want = {
        {"cdn.invalid", run}, {"me.test", run}, {"nas.test", run}, {"router.test", run}, {"shop.invalid", run}};
    EXPECT_EQ(lookups, want);
  }
  for (const auto& req : proxy.requests())
    EXPECT_TRUE(req.target.rfind(shop + "/", 0) == 0 || req.target.rfind(cdn + "/", 0) == 0) << req.target;
  // Each run sends ten: the sitemap, eight pages and the jump. The three inward names and the
  // redirect's target add none.
  EXPECT_EQ(proxy.request_count(), 2u * 10);
}

}  // namespace
}  // namespace vestaloom::sitemap_fetch
