// The one request form of the sitemap fetch (GET, its own User-Agent, 20 s per wait, redirects,
// no retry), with size and time caps, and the guard that keeps a hostile sitemap from steering
// requests at this machine's or the user's own network.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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
  // Every request (the first and each redirect's) goes to a public address or one of this kind.
  AddressKind home = AddressKind::Public;
};

// Sitemap documents: 50 MB, two minutes. Pages: 5 MB, one minute.
Limits sitemap_limits(AddressKind home);
Limits page_limits(AddressKind home);

struct Answer {
  long status = 0;
  std::string body;          // the raw bytes
  std::string content_type;
  std::string final_url;     // where the last redirect led (the address as requested when none)
};

// One GET of u, following redirects one hop at a time so that each address is checked. Every
// status is returned; ConnectionError / Timeout when no answer arrives, a scheme other than
// http(s) is asked for, a cap is passed or an address is further inward than limits.home.
Answer get(const std::string& u, const Limits& limits);

// The kind of the address's host: of the most inward address it resolves to (loopback and the
// unspecified address, then link-local, then private and shared, else public). A host that does
// not resolve counts as public (the request then fails by itself).
AddressKind host_kind(const std::string& url);

// Test seam: the kind of a host name, taken instead of resolving it. Only tests call it.
void set_host_kind(const std::string& host, AddressKind kind);
void clear_host_kinds();

// The body as UTF-8 text: by its byte-order mark (UTF-8, UTF-16), else by the charset the answer
// declares, else UTF-8 when it is valid, else Windows-1252. The mark is not kept.
std::string body_text(const Answer& answer);

}  // namespace vestaloom::sitemap_http
