#include "titles/sitemap_http.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <curl/curl.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "net/http_client.h"
#include "support/errors.h"
#include "support/pystr.h"

namespace vestaloom::sitemap_http {

namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The host as curl itself will read it from the address ("" when it cannot be parsed).
std::string curl_host(const std::string& url) {
  std::unique_ptr<CURLU, UrlFree> h(curl_url());
  if (!h || curl_url_set(h.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "";
  char* host = nullptr;
  if (curl_url_get(h.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return "";
  std::string out = host;
  curl_free(host);
  if (out.size() >= 2 && out.front() == '[' && out.back() == ']') out = out.substr(1, out.size() - 2);
  if (auto pct = out.find('%'); pct != std::string::npos) out.resize(pct);  // IPv6 zone id
  return out;
}

// The absolute address a Location header points at, from the address that answered.
std::string resolve_location(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, UrlFree> h(curl_url());
  if (!h || curl_url_set(h.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(h.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
    throw ConnectionError("cannot follow the redirect to " + location);
  char* out = nullptr;
  if (curl_url_get(h.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out)
    throw ConnectionError("cannot follow the redirect to " + location);
  std::string s = out;
  curl_free(out);
  return s;
}

AddressKind v4_kind(const unsigned char* a) {
  if (a[0] == 0 || a[0] == 127) return AddressKind::Loopback;  // 0.0.0.0 reaches this machine too
  if (a[0] == 169 && a[1] == 254) return AddressKind::LinkLocal;
  if (a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) ||
      (a[0] == 100 && (a[1] & 0xC0) == 64))
    return AddressKind::Private;
  return AddressKind::Public;
}

AddressKind v6_kind(const unsigned char* a) {
  static const unsigned char zero[16] = {0};
  if (std::memcmp(a, zero, 15) == 0 && (a[15] == 0 || a[15] == 1)) return AddressKind::Loopback;  // :: and ::1
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return AddressKind::LinkLocal;
  if ((a[0] & 0xFE) == 0xFC) return AddressKind::Private;  // unique local
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(a, mapped, 12) == 0) return v4_kind(a + 12);
  return AddressKind::Public;
}

// The kinds are declared from the outside in.
AddressKind more_inward(AddressKind a, AddressKind b) { return static_cast<int>(a) >= static_cast<int>(b) ? a : b; }

std::mutex kinds_mu;
std::map<std::string, AddressKind>& host_kinds() {
  static std::map<std::string, AddressKind> kinds;
  return kinds;
}

std::optional<AddressKind> seam_kind(const std::string& host) {
  std::lock_guard<std::mutex> lk(kinds_mu);
  auto it = host_kinds().find(pystr::lower(host));
  if (it == host_kinds().end()) return std::nullopt;
  return it->second;
}

void check_scheme(const std::string& url) {
  std::string scheme = net::url_scheme(url);
  if (scheme != "http" && scheme != "https")
    throw ConnectionError("only http and https addresses are fetched: " + url);
}

// The bytes in a charset ICU knows, as UTF-8 (what cannot be decoded becomes U+FFFD); nullopt
// for a charset it does not know.
std::optional<std::string> decoded(const std::string& bytes, const std::string& charset) {
  icu::UnicodeString s(bytes.data(), static_cast<int32_t>(bytes.size()), charset.c_str());
  if (s.isBogus()) return std::nullopt;
  std::string out;
  s.toUTF8String(out);
  return out;
}

using Clock = std::chrono::steady_clock;

double seconds_left(Clock::time_point deadline) {
  double left = std::chrono::duration<double>(deadline - Clock::now()).count();
  if (left <= 0) throw Timeout("the answer took longer than allowed");
  return left;
}

net::Request request_for(const std::string& url, const Limits& limits, double total) {
  net::Request req;
  req.method = "GET";
  req.url = url;
  req.timeout = WAIT_SECONDS;
  req.total_timeout = total;
  req.max_body = limits.max_body;
  req.user_agent = std::string(USER_AGENT);
  return req;
}

}  // namespace

Limits sitemap_limits(AddressKind home) { return {50u << 20, 120.0, home}; }
Limits page_limits(AddressKind home) { return {5u << 20, 60.0, home}; }

void set_host_kind(const std::string& host, AddressKind kind) {
  std::lock_guard<std::mutex> lk(kinds_mu);
  host_kinds()[pystr::lower(host)] = kind;
}

void clear_host_kinds() {
  std::lock_guard<std::mutex> lk(kinds_mu);
  host_kinds().clear();
}

AddressKind host_kind(const std::string& url) {
  std::string host = curl_host(url);
  if (host.empty()) return AddressKind::Public;
  if (auto kind = seam_kind(host)) return *kind;
  if (net::is_loopback_host(host)) return AddressKind::Loopback;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return AddressKind::Public;
  AddressKind kind = AddressKind::Public;
  for (addrinfo* p = res; p; p = p->ai_next) {
    if (p->ai_family == AF_INET)
      kind = more_inward(kind, v4_kind(reinterpret_cast<const unsigned char*>(
                                   &reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr)));
    else if (p->ai_family == AF_INET6)
      kind = more_inward(kind, v6_kind(reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr.s6_addr));
  }
  freeaddrinfo(res);
  return kind;
}

Answer get(const std::string& u, const Limits& limits) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(limits.total_seconds));
  check_scheme(u);
  std::string url = u;
  for (int hops = 0;; ++hops) {
    AddressKind kind = host_kind(url);
    if (kind != AddressKind::Public && kind != limits.home)
      throw ConnectionError("refusing to fetch an address on a local or private network: " + url);
    net::Request req = request_for(url, limits, seconds_left(deadline));
    req.follow_redirects = false;
    net::Response r = net::send(req);
    std::string location = r.header("Location");
    if (r.status < 300 || r.status >= 400 || location.empty())
      return {r.status, std::move(r.body), std::move(r.content_type), url};
    if (hops >= MAX_REDIRECTS) throw ConnectionError("Exceeded " + std::to_string(MAX_REDIRECTS) + " redirects.");
    url = resolve_location(url, location);
    check_scheme(url);
  }
}

std::string body_text(const Answer& answer) {
  const std::string& body = answer.body;
  if (body.rfind("\xEF\xBB\xBF", 0) == 0) return body.substr(3);
  if (body.rfind("\xFE\xFF", 0) == 0) return decoded(body.substr(2), "UTF-16BE").value_or("");
  if (body.rfind("\xFF\xFE", 0) == 0) return decoded(body.substr(2), "UTF-16LE").value_or("");
  std::string ct = pystr::lower(answer.content_type);
  auto pos = ct.find("charset=");
  if (pos != std::string::npos) {
    std::string cs = ct.substr(pos + 8);
    cs = cs.substr(0, cs.find_first_of("; "));
    if (cs.size() >= 2 && cs.front() == '"') cs = cs.substr(1, cs.find('"', 1) - 1);
    if (cs != "utf-8" && cs != "utf8") {
      if (auto text = decoded(body, cs)) return *text;
    }
  }
  if (pystr::valid_utf8(body)) return body;
  return decoded(body, "windows-1252").value_or("");
}

}  // namespace vestaloom::sitemap_http
