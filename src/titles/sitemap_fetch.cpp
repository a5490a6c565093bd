#include "titles/sitemap_fetch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "support/pystr.h"
#include "titles/page_title.h"
#include "titles/sitemap_http.h"
#include "titles/sitemap_xml.h"
#include "titles/title_lines.h"

namespace vestaloom::sitemap_fetch {

namespace {

using sitemap_http::AddressKind;

struct Page {
  std::string url;
  AddressKind home = AddressKind::Public;  // of the sitemap that listed it
};

// Each address at its first occurrence only, in the order collected; addresses are the same only
// when their texts are.
std::vector<Page> without_repeats(const std::vector<Page>& collected) {
  std::unordered_set<std::string> seen;
  std::vector<Page> out;
  for (const Page& p : collected)
    if (seen.insert(p.url).second) out.push_back(p);
  return out;
}

struct Expansion {
  // What became of a document read during the expansion.
  struct Read {
    int depth = 0;
    // An index inside it lay at the depth limit and was not expanded: reached again higher up,
    // the document is read again there.
    bool cut = false;
  };

  int max_pages;
  sitemap_http::Lookups* names;
  std::vector<Page> page_urls;  // as collected, repeats included: the limit counts them all
  std::unordered_map<std::string, Read> read;  // so that indexes listing each other end
  bool full() const { return page_urls.size() >= static_cast<std::size_t>(max_pages); }

  bool to_read(const std::string& url, int depth) const {
    auto it = read.find(url);
    return it == read.end() || (it->second.cut && depth < it->second.depth);
  }

  // Reads one sub-sitemap listed by a document whose host is of the kind home; false when it
  // could not be fetched (unreachable, refused).
  bool expand(const std::string& url, int depth, AddressKind home) {
    read[url] = {depth, false};
    sitemap_http::Answer a;
    try {
      a = sitemap_http::get(url, sitemap_http::sitemap_limits(home), names);
    } catch (const std::exception&) {
      return false;
    }
    sitemap_xml::Locs sub = sitemap_xml::parse_locs(sitemap_http::body_text(a));
    a.body.clear();
    a.body.shrink_to_fit();
    if (!sub.is_index) {
      for (const auto& loc : sub.locs) page_urls.push_back({loc, a.kind});
      return true;
    }
    // An index inside the index: its sub-sitemaps are read for their pages instead of being
    // taken for pages themselves, each document once at the shallowest depth it is reached,
    // and only so deep.
    if (depth >= MAX_INDEX_DEPTH) {
      read[url].cut = true;
      return true;
    }
    bool cut = false;
    for (const auto& loc : sub.locs) {
      if (full()) break;
      if (to_read(loc, depth + 1)) expand(loc, depth + 1, a.kind);
      cut = cut || read[loc].cut;
    }
    read[url].cut = cut;
    return true;
  }
};

struct Found {
  std::string used_url;
  std::string final_url;
  AddressKind kind;  // of the address that gave the sitemap, as its request was checked
  std::string text;  // the body decoded
};

bool looks_like_sitemap(long status, const std::string& text) {
  return status == 200 && (text.find("<urlset") != std::string::npos || text.find("<sitemapindex") != std::string::npos);
}

std::optional<Found> find_sitemap(const std::vector<std::string>& cands, sitemap_http::Lookups& names) {
  for (const auto& c : cands) {
    try {
      // The address the user typed may be on their own network or this machine; its redirects
      // may lead outward but no further inward.
      auto a = sitemap_http::get(c, sitemap_http::sitemap_limits(std::nullopt), &names);
      std::string text = sitemap_http::body_text(a);
      if (looks_like_sitemap(a.status, text)) return Found{c, a.final_url, a.kind, std::move(text)};
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

// Up to MAX_FETCHERS threads take the pages in list order; outcomes come back in the order the
// fetches complete. The destructor waits for every thread.
class TitlePool {
 public:
  TitlePool(const std::vector<Page>& pages, sitemap_http::Lookups& names) : pages_(pages), names_(names) {
    std::size_t n = std::min<std::size_t>(MAX_FETCHERS, pages.size());
    for (std::size_t i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
  }
  ~TitlePool() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  TitlePool(const TitlePool&) = delete;
  TitlePool& operator=(const TitlePool&) = delete;

  // The next completed (index, title).
  std::pair<std::size_t, std::string> next() {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [this] { return !done_.empty(); });
    auto out = std::move(done_.front());
    done_.pop_front();
    return out;
  }

 private:
  void work() {
    for (;;) {
      if (stop_) return;
      std::size_t i = next_.fetch_add(1);
      if (i >= pages_.size()) return;
      const Page& p = pages_[i];
      std::string title;
      try {
        title = page_title::fetch_title(p.url, sitemap_http::page_limits(p.home), &names_).second;
      } catch (...) {
        title = p.url;  // only an out-of-memory failure gets here
      }
      {
        std::lock_guard<std::mutex> lk(mu_);
        done_.emplace_back(i, std::move(title));
      }
      cv_.notify_one();
    }
  }

  const std::vector<Page>& pages_;
  sitemap_http::Lookups& names_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::size_t, std::string>> done_;
  std::vector<std::thread> threads_;
};

std::string join_lines(const std::vector<std::string>& v) { return pystr::join(v, "\n"); }

}  // namespace

std::string help_text() {
  std::string host(title_lines::EXAMPLE_HOST);
  return "Give an exact sitemap URL (e.g. " + host +
         "/post-sitemap.xml) to fetch ONLY that file's URLs — nothing else is guessed or substituted. A bare "
         "domain (" +
         host +
         ") tries the common sitemap.xml/sitemap_index.xml paths as a convenience. If what you give IS a sitemap "
         "index, its sub-sitemaps are expanded; a single post/page sitemap is read as-is.";
}

std::string with_scheme(std::string_view raw) {
  std::string low = pystr::lower(raw.substr(0, 8));
  if (low.rfind("http://", 0) == 0 || low.rfind("https://", 0) == 0) return std::string(raw);
  return "https://" + std::string(raw);
}

std::vector<std::string> candidates(std::string_view url) {
  std::string low = pystr::lower(url);
  if (low.size() >= 4 && low.compare(low.size() - 4, 4, ".xml") == 0) return {std::string(url)};
  std::string_view base = url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return {std::string(base) + "/sitemap.xml", std::string(base) + "/sitemap_index.xml"};
}

int parse_page_limit(std::string_view field) {
  std::string s = pystr::strip(field);
  if (s.empty()) return DEFAULT_MAX_PAGES;
  std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i == s.size() || s.find_first_not_of("0123456789", i) != std::string::npos) return DEFAULT_MAX_PAGES;
  if (s[0] == '-') return 1;
  std::string digits = s.substr(i);
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.size() > 4) return MAX_PAGES_LIMIT;
  int n = digits.empty() ? 0 : std::stoi(digits);
  return std::clamp(n, 1, MAX_PAGES_LIMIT);
}

std::vector<std::string> result_lines(const SitemapFetchResult& result) {
  std::vector<std::string> lines;
  lines.reserve(result.ordered.size());
  for (const auto& [title, url] : result.ordered) {
    // Broken at the reader's own line breaks and joined again with blanks, a title decoded to
    // hold breaks stays on its page's one line.
    std::string one_line = pystr::join(pystr::splitlines(title), " ");
    lines.push_back(pystr::replace_all(one_line, "|", "-") + std::string(title_lines::SEPARATOR) + url);
  }
  return lines;
}

std::string summary_message(const SitemapFetchResult& r) {
  std::string note;
  if (r.over_limit) {
    note = "\n\n(The sitemap had more than " + std::to_string(r.max_pages) + " URLs — truncated to your limit.)";
  } else if (r.under_limit) {
    note = "\n\nThe sitemap only contained " + std::to_string(r.total_found) + " URL(s) — fewer than the " +
           std::to_string(r.max_pages) + " you asked for. All " + std::to_string(r.total_found) + " were added.";
  }
  return "Added " + std::to_string(r.ordered.size()) + " title(s) from " + r.used_url + "." + note +
         "\n\nBoard column is blank — set a default above, or edit lines directly as 'title | link | board'.";
}

SitemapFetchResult run_sitemap_fetch(const std::string& raw, int max_pages, const StatusPoster& set_status) {
  const std::string url = with_scheme(raw);
  const std::vector<std::string> cands = candidates(url);
  // A sitemap's pages share a few host names: looked up once each for the whole run.
  sitemap_http::Lookups names;
  std::optional<Found> found = find_sitemap(cands, names);
  if (!found)
    throw SitemapFetchFailed(SitemapFetchFailed::Box::Error, "Couldn't find a sitemap. Tried:\n" + join_lines(cands) +
                                                                 "\n\nPaste the exact sitemap.xml URL instead.");

  // Where the sitemap really came from, after its redirects, sets how far inward it may point.
  const AddressKind home = found->kind;
  sitemap_xml::Locs top = sitemap_xml::parse_locs(found->text);
  found->text.clear();
  found->text.shrink_to_fit();
  Expansion ex{max_pages, &names, {}, {{found->used_url, {}}, {found->final_url, {}}}};
  if (!top.is_index) {
    for (const auto& loc : top.locs) ex.page_urls.push_back({loc, home});
  } else {
    const std::string n = std::to_string(top.locs.size());
    set_status("Sitemap index with " + n + " sub-sitemap(s) — expanding…");
    for (std::size_t k = 0; k < top.locs.size(); ++k) {
      if (ex.full()) break;
      if (!ex.expand(top.locs[k], 1, home)) continue;
      set_status("Expanded " + std::to_string(k + 1) + "/" + n + " sub-sitemaps — " +
                 std::to_string(ex.page_urls.size()) + " URL(s) so far…");
    }
  }

  std::vector<Page> pages = without_repeats(ex.page_urls);
  ex.page_urls.clear();
  ex.page_urls.shrink_to_fit();
  SitemapFetchResult result;
  result.total_found = static_cast<int>(pages.size());
  result.over_limit = result.total_found > max_pages;
  result.under_limit = result.total_found < max_pages;
  result.used_url = found->used_url;
  result.max_pages = max_pages;
  if (result.over_limit) pages.resize(static_cast<std::size_t>(max_pages));
  if (pages.empty()) throw SitemapFetchFailed(SitemapFetchFailed::Box::Warning, std::string(NO_PAGES_MESSAGE));

  const std::string n = std::to_string(pages.size());
  set_status("Found " + n + " URL(s). Fetching page titles…");
  std::vector<std::string> titles(pages.size());
  {
    TitlePool pool(pages, names);
    for (std::size_t done = 1; done <= pages.size(); ++done) {
      auto [i, title] = pool.next();
      titles[i] = std::move(title);
      if (done % 5 == 0 || done == pages.size()) set_status("Fetched titles " + std::to_string(done) + "/" + n + "…");
    }
  }
  result.ordered.reserve(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) result.ordered.emplace_back(std::move(titles[i]), pages[i].url);
  return result;
}

}  // namespace vestaloom::sitemap_fetch
