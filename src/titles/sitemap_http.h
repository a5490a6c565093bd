// The one request form of the sitemap fetch (GET, its own User-Agent, 20 s per wait, redirects,
// no retry), with size and time caps, and the guard that keeps a hostile sitemap from steering
// requests at this machine's or the user's own network.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestaloom::sitemap_http {

inline constexpr std::string_view USER_AGENT = "Mozilla/5.0 (Vestaloom sitemap fetch)";
inline constexpr double WAIT_SECONDS = 20.0;
inline constexpr int MAX_REDIRECTS = 10;

// Where an address leads, from the outside in. A sitemap may point the fetcher at public
// addresses and at addresses of its own host's kind (a site on the user's network lists pages
// there), never further inward: a public sitemap reaches no private, link-local or loopback
// address, a private one no loopback address.
enum class AddressKind { Public, Private, LinkLocal, Loopback };

struct Limits {
  std::size_t max_body = 0;
  double total_seconds = 0;  // for the whole exchange, redirects included
  // Every request (the first and each redirect's) goes to a public address or one of this kind;
  // none: of the kind of the address first asked for (one the user typed).
  std::optional<AddressKind> home = AddressKind::Public;
};

// Sitemap documents: 50 MB, two minutes. Pages: 5 MB, one minute.
Limits sitemap_limits(std::optional<AddressKind> home);
Limits page_limits(AddressKind home);

struct Answer {
  long status = 0;
  std::string body;          // the raw bytes
  std::string content_type;
  std::string final_url;     // where the last redirect led (the address as requested when none)
  AddressKind kind = AddressKind::Public;  // of final_url's host, as its request was checked
};

// How long a lookup made here for a request through a proxy that resolves names may take: a
// name not answered by then counts as one this machine cannot resolve and is left to the proxy.
inline constexpr double PROXY_LOOKUP_SECONDS = 1.0;

struct PendingLookup;

// The host names looked up for the requests of one fetch (a sitemap, its sub-sitemaps and their
// pages) that go through a proxy resolving names itself: each name is looked up here once for
// the whole fetch, however many of its pages name it, threads asking at once share that one
// lookup, and different names are looked up at the same time. Each lookup waits at most
// PROXY_LOOKUP_SECONDS from its start. Requests that connect to what was looked up make their
// own lookup each. A name is looked up with the port of its first request, as the proxy looks
// it up with a port (the system answers a name alike for every port, not always without one).
class Lookups {
 public:
  std::vector<std::string> addresses(const std::string& host, const std::string& port);

 private:
  struct Asked {
    std::shared_ptr<PendingLookup> lookup;
    std::chrono::steady_clock::time_point given_up;
  };
  std::mutex mu_;
  std::map<std::string, Asked> asked_;
};

// One GET of u, following redirects one hop at a time so that each address is checked. Every
// status is returned; ConnectionError / Timeout when no answer arrives, a scheme other than
// http(s) is asked for, a cap is passed or an address is further inward than limits.home.
// names: the fetch's shared lookups; none: each request behind a proxy looks its name up anew.
Answer get(const std::string& u, const Limits& limits, Lookups* names = nullptr);

// Where a request for the address goes: through the proxy the environment names for it, if
// any, and else to the addresses of one lookup of its host name.
struct Destination {
  // Of the most inward address (loopback and the unspecified address, then link-local, then
  // private and shared, else public) of the host's name and of its lookup here. Behind a proxy
  // that resolves names itself the name is looked up here too, as the proxy is likely to find
  // the same inward answer; a name this machine cannot resolve, or not within
  // PROXY_LOOKUP_SECONDS, is left to the proxy and counts by what it says itself (localhost is
  // loopback, any other name public).
  AddressKind kind = AddressKind::Public;
  // curl's resolve entry that holds the request to exactly the addresses looked up; "" for a
  // numeric address, which curl does not look up, and through a proxy that resolves names,
  // which connects where it finds itself.
  std::string pin;
  std::string proxy;  // "" for a direct connection
};
// ConnectionError when the address cannot be read, its host name (as curl looks it up) is one
// curl's resolve list would not read as itself (one holding a '%', a ':' or a bracket, only an
// IPv6 literal and its zone id may; or beginning with '-' or '+'), it is "*" (which the system
// reads as no name), or its host name, looked up here for a connection from here, does not
// resolve. Every lookup here asks with the port, as curl and a proxy do. names as for get.
Destination destination(const std::string& url, Lookups* names = nullptr);

// Test seams, only tests call them. The kind of a host name, taken instead of looking it up
// (and the request left to find its way, as the test's host override sends it).
void set_host_kind(const std::string& host, AddressKind kind);
void clear_host_kinds();
// Host names looked up by resolve (numeric addresses; none: not found) instead of the system.
// It may be called for different names at the same time, and after clear_resolver by a lookup
// still running, which holds its own copy.
void set_resolver(std::function<std::vector<std::string>(const std::string& host)> resolve);
void clear_resolver();

// The body as UTF-8 text: by its byte-order mark (UTF-8, UTF-16), else by the charset the answer
// declares, else UTF-8 when it is valid, else Windows-1252. The mark is not kept.
std::string body_text(const Answer& answer);

}  // namespace vestaloom::sitemap_http
