// The one HTTP client every outside call goes through (libcurl): ordered headers, time-outs per
// wait rather than per transfer, capped bodies, and failures to connect kept apart from statuses.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vestaloom::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;  // sent in this order, after curl's own Host/Accept lines
  std::string body;
  // Seconds allowed for connecting and for each wait for data (a stalled transfer fails,
  // a slow but moving one does not).
  double timeout = 30.0;
  // Whole-transfer cap in seconds; 0 means none.
  double total_timeout = 0.0;
  std::size_t max_body = 64u << 20;
  bool follow_redirects = true;
  // A request carrying a key or secret: never follows a redirect to another host, and
  // only goes out over https or to a loopback address.
  bool carries_secret = false;
  // HTTP Basic credentials ("user:password"); empty for none.
  std::string basic_auth;
  std::string user_agent;  // empty: curl's default is not sent either
  // Names held to addresses the caller looked up itself, in curl's "host:port:address[,address]"
  // form: the request connects to those addresses without looking the name up again.
  std::vector<std::string> resolve;
  // The proxy this request goes through, "" for none; unset: whichever the environment names,
  // as curl decides. A caller that checks where its request leads sets it, so that the check
  // and the connection take one decision.
  std::optional<std::string> proxy;
};

struct Response {
  long status = 0;
  std::string reason;        // the status line's phrase, e.g. "Not Found"
  std::string content_type;  // as sent, "" when absent
  std::string body;          // decoded (gzip/br/zstd) bytes
  std::string url;           // the final address after redirects
  Headers headers;           // of the final answer
  std::string header(std::string_view name) const;
};

// Sends the request. Throws ConnectionError (no connection, TLS failure, dropped connection,
// body over max_body, refused redirect) or Timeout; every HTTP status is returned, not thrown.
Response send(const Request& req);

// Test seam: requests to https://<host>/... go to <base_url>/... instead. Only tests call it.
void set_host_override(const std::string& host, const std::string& base_url);
void clear_host_overrides();

// Percent-encoding as Python's urllib.parse.quote(s, safe) and urlencode(pairs).
std::string quote(std::string_view s, std::string_view safe = "/");
std::string quote_plus(std::string_view s, std::string_view safe = "");
std::string urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);
// Parses "a=1&b=x+y" into decoded pairs (keep_blank_values semantics).
std::vector<std::pair<std::string, std::string>> parse_qsl(std::string_view query);
std::string unquote_plus(std::string_view s);

// The host of an address ("" when none), lower-cased, without port or brackets.
std::string url_host(std::string_view url);
std::string url_scheme(std::string_view url);
bool is_loopback_host(std::string_view host);

}  // namespace vestaloom::net
