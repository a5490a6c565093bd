#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>

#include "support/errors.h"

namespace vestaloom::net {

namespace {

std::mutex overrides_mu;
std::map<std::string, std::string>& overrides() {
  static auto* m = new std::map<std::string, std::string>();
  return *m;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Rewrites https://host/... to the test override for host, when there is one.
std::string apply_override(const std::string& url) {
  std::lock_guard<std::mutex> lk(overrides_mu);
  if (overrides().empty()) return url;
  std::string host = url_host(url);
  auto it = overrides().find(host);
  if (it == overrides().end()) return url;
  auto scheme_end = url.find("://");
  auto path_start = url.find_first_of("/?#", scheme_end + 3);
  std::string rest = path_start == std::string::npos ? "" : url.substr(path_start);
  return it->second + rest;
}

struct Transfer {
  Response resp;
  std::size_t max_body = 0;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  if (t->resp.body.size() + len > t->max_body) {
    t->too_large = true;
    return 0;
  }
  t->resp.body.append(data, len);
  return len;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  std::string line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (100 Continue, a redirect): start the header set afresh.
    t->resp.headers.clear();
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
    t->resp.reason = sp2 == std::string::npos ? "" : line.substr(sp2 + 1);
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    auto b = value.find_first_not_of(" \t");
    value = b == std::string::npos ? "" : value.substr(b);
    t->resp.headers.emplace_back(line.substr(0, colon), value);
  }
  return len;
}

void check_secret_transport(const std::string& url) {
  std::string scheme = url_scheme(url);
  if (scheme == "https") return;
  if (scheme == "http" && is_loopback_host(url_host(url))) return;
  throw ConnectionError("refusing to send credentials over " + (scheme.empty() ? std::string("an unknown scheme") : scheme) +
                        " to " + url_host(url) + " (use https)");
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One exchange without following redirects.
Response exchange(const Request& req, const std::string& url, const std::string& method, const std::string& body,
                  std::string& redirect_to) {
  global_init();
  std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
  if (!h) throw ConnectionError("cannot start an HTTP transfer");
  CURL* c = h.get();
  Transfer t;
  t.max_body = req.max_body;
  char errbuf[CURL_ERROR_SIZE] = {0};

  std::unique_ptr<curl_slist, SlistDeleter> list;
  curl_slist* raw = nullptr;
  for (const auto& [k, v] : req.headers) {
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    raw = curl_slist_append(raw, line.c_str());
  }
  raw = curl_slist_append(raw, "Expect:");
  list.reset(raw);
  std::unique_ptr<curl_slist, SlistDeleter> resolve;
  for (const auto& entry : req.resolve) {
    curl_slist* more = curl_slist_append(resolve.get(), entry.c_str());
    if (!more) throw ConnectionError("cannot start an HTTP transfer");
    resolve.release();
    resolve.reset(more);
  }

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  if (resolve) curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
  if (req.proxy) {
    curl_easy_setopt(c, CURLOPT_PROXY, req.proxy->c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");  // no_proxy was weighed when the proxy was chosen
  }
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  auto ms = static_cast<long>(req.timeout * 1000);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::max(ms, 1L));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(static_cast<long>(req.timeout + 0.999), 1L));
  if (req.total_timeout > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.total_timeout * 1000));
  if (!req.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, req.user_agent.c_str());
  if (!req.basic_auth.empty()) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(c, CURLOPT_USERPWD, req.basic_auth.c_str());
  }
  if (method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    if (t.too_large) throw ConnectionError("response body exceeds " + std::to_string(req.max_body) + " bytes");
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    if (rc == CURLE_OPERATION_TIMEDOUT) throw Timeout(detail);
    throw ConnectionError(detail);
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.resp.status);
  char* ct = nullptr;
  curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct);
  t.resp.content_type = ct ? ct : "";
  char* loc = nullptr;
  curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &loc);
  redirect_to = loc ? loc : "";
  t.resp.url = url;
  return std::move(t.resp);
}

}  // namespace

std::string Response::header(std::string_view name) const {
  std::string want = lower(name);
  for (const auto& [k, v] : headers) if (lower(k) == want) return v;
  return "";
}

Response send(const Request& req) {
  std::string url = apply_override(req.url);
  std::string method = req.method;
  std::string body = req.body;
  if (req.carries_secret) check_secret_transport(req.url);
  const std::string first_host = url_host(url);
  for (int hops = 0;; ++hops) {
    std::string next;
    Response resp = exchange(req, url, method, body, next);
    bool redirect = resp.status >= 300 && resp.status < 400 && !next.empty();
    if (!redirect || !req.follow_redirects) return resp;
    if (hops >= 10) throw ConnectionError("Exceeded 10 redirects.");
    std::string scheme = url_scheme(next);
    if (scheme != "http" && scheme != "https") throw ConnectionError("refusing redirect to " + scheme + " address");
    if (req.carries_secret && url_host(next) != first_host)
      throw ConnectionError("refusing to follow a redirect to another host (" + url_host(next) + ")");
    // As browsers do: 303 always, and 301/302 after a POST, continue with a GET.
    if (resp.status == 303 || ((resp.status == 301 || resp.status == 302) && method == "POST")) {
      method = "GET";
      body.clear();
    }
    url = next;
  }
}

void set_host_override(const std::string& host, const std::string& base_url) {
  std::lock_guard<std::mutex> lk(overrides_mu);
  overrides()[lower(host)] = base_url;
}

void clear_host_overrides() {
  std::lock_guard<std::mutex> lk(overrides_mu);
  overrides().clear();
}

std::string quote(std::string_view s, std::string_view safe) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    bool unreserved = std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~';
    if (unreserved || (c < 0x80 && safe.find(static_cast<char>(c)) != std::string_view::npos)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string quote_plus(std::string_view s, std::string_view safe) {
  std::string with_space(safe);
  with_space += ' ';
  std::string q = quote(s, with_space);
  std::replace(q.begin(), q.end(), ' ', '+');
  return q;
}

std::string urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += quote_plus(k) + "=" + quote_plus(v);
  }
  return out;
}

std::string unquote_plus(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_qsl(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view part = query.substr(start, amp - start);
    if (!part.empty()) {
      auto eq = part.find('=');
      if (eq == std::string_view::npos) out.emplace_back(unquote_plus(part), "");
      else out.emplace_back(unquote_plus(part.substr(0, eq)), unquote_plus(part.substr(eq + 1)));
    }
    start = amp + 1;
  }
  return out;
}

std::string url_scheme(std::string_view url) {
  auto p = url.find("://");
  if (p == std::string_view::npos) return "";
  return lower(url.substr(0, p));
}

std::string url_host(std::string_view url) {
  auto p = url.find("://");
  if (p == std::string_view::npos) return "";
  std::string_view rest = url.substr(p + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest[0] == '[') {
    auto close = rest.find(']');
    return lower(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return lower(rest.substr(0, rest.find(':')));
}

bool is_loopback_host(std::string_view host) {
  std::string h = lower(host);
  if (h == "localhost" || h == "::1") return true;
  return h.rfind("127.", 0) == 0 && h.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace vestaloom::net
