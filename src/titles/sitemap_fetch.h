// The sitemap fetch run: finds a site's sitemap, expands a sitemap index, drops repeated pages,
// applies the page limit and fetches every page's title, at most eight at a time, in sitemap
// order. Runs on a background thread; it shows nothing itself but posts status texts.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/errors.h"

namespace vestaloom::sitemap_fetch {

inline constexpr int MAX_FETCHERS = 8;
inline constexpr int DEFAULT_MAX_PAGES = 200;
inline constexpr int MAX_PAGES_LIMIT = 2000;
// How deep sitemap indexes inside sitemap indexes are followed below the first one.
inline constexpr int MAX_INDEX_DEPTH = 3;

// Texts of the "Fetch from Sitemap" dialog.
inline constexpr std::string_view BUTTON = "Fetch from Sitemap";
inline constexpr std::string_view DIALOG_TITLE = "Fetch URLs from Website";
inline constexpr std::string_view DIALOG_GEOMETRY = "500x230";
inline constexpr std::string_view URL_LABEL = "Website or sitemap URL:";
inline constexpr std::string_view MAX_LABEL = "Max pages to fetch:";
inline constexpr std::string_view MAX_INITIAL = "200";
inline constexpr std::string_view FETCH_BUTTON = "Fetch";
inline constexpr std::string_view CANCEL_BUTTON = "Cancel";
inline constexpr std::string_view ENTER_URL_MESSAGE = "Enter a website or sitemap URL.";
inline constexpr std::string_view FETCHING_STATUS = "Fetching sitemap…";
inline constexpr std::string_view NO_PAGES_MESSAGE = "Sitemap had no page URLs.";
std::string help_text();  // the dialog's help paragraph, naming title_lines::EXAMPLE_HOST

struct SitemapFetchResult {
  std::vector<std::pair<std::string, std::string>> ordered;  // (title, page address), sitemap order
  int total_found = 0;  // distinct page addresses, before the cut to max_pages
  bool over_limit = false;
  bool under_limit = false;
  std::string used_url;  // the candidate accepted as the sitemap, as formed here
  int max_pages = 0;
};

// The run's own failures: the box to show (titled "Vestaloom") and its text. After one, the
// dialog is reset (status line empty, Fetch enabled).
class SitemapFetchFailed : public RuntimeError {
 public:
  enum class Box { Error, Warning };
  SitemapFetchFailed(Box box, const std::string& message) : RuntimeError(message), box_(box) {}
  Box box() const { return box_; }

 private:
  Box box_;
};

// Posts one status text to the dialog; called from the run's thread.
using StatusPoster = std::function<void(const std::string&)>;

// The whole run for the address raw (trimmed, not empty) and a limit of 1..2000 pages. Returns
// the result for the dialog's finish; throws SitemapFetchFailed when no sitemap is found or it
// lists no page. Anything else it throws (a poster's failure) also calls for the reset.
SitemapFetchResult run_sitemap_fetch(const std::string& raw, int max_pages, const StatusPoster& set_status);

// Pieces of the run, for the dialog and for tests.
std::string with_scheme(std::string_view raw);        // "https://" unless http:// or https://
std::vector<std::string> candidates(std::string_view url);

// The page-limit field: trimmed, empty or not a whole number -> 200, else held to 1..2000.
int parse_page_limit(std::string_view field);

// The title lines finish appends ("title | address"), one per page: every line break inside a
// title becomes a blank and every "|" a "-", so the line keeps its address as the link.
std::vector<std::string> result_lines(const SitemapFetchResult& result);
// The summary box's text.
std::string summary_message(const SitemapFetchResult& result);

}  // namespace vestaloom::sitemap_fetch
