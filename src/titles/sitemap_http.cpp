#include "titles/sitemap_http.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <curl/curl.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "net/http_client.h"
#include "net/proxy_env.h"
#include "support/errors.h"
#include "support/pystr.h"

namespace vestaloom::sitemap_http {

namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

struct HostPort {
  std::string host;
  std::string port;
};

// What in a host name, as curl looks it up, keeps its resolve entry from standing for that name:
// curl looks a '%' up written as "%25"; its resolve list reads an entry beginning with '-' as
// "forget HOST:PORT" and one beginning with '+' as an entry for the rest of the name, and ends
// the name at the first ':'. A name in brackets is not an IPv6 literal to strip them from. An
// international name can turn into any of these (a full-width '+' becomes '+'). nullptr: none.
const char* unpinnable(const std::string& name) {
  if (name.find('%') != std::string::npos) return "a '%' in its host name";
  if (name.front() == '-') return "a '-' beginning its host name";
  if (name.front() == '+') return "a '+' beginning its host name";
  if (name.find(':') != std::string::npos) return "a ':' in its host name";
  if (name.find_first_of("[]") != std::string::npos) return "a bracket in its host name";
  return nullptr;
}

// What makes a host name, as curl looks it up, no name of its own: glibc reads "*" as none at
// all, which asked with a port (as a proxy that resolves names asks) leads to this machine, and
// a full-width or small asterisk becomes it. nullptr: none.
const char* nameless(const std::string& name) { return name == "*" ? "a '*' as its host name" : nullptr; }

bool ipv6_literal(const std::string& host) {
  unsigned char a[16];
  return inet_pton(AF_INET6, host.c_str(), a) == 1;
}

// The host as curl itself will look it up (an international name in its ASCII form, an IPv6
// literal without brackets or zone id), in lower case, and the port it will connect to.
// ConnectionError for a host name that no resolve entry can stand for (see unpinnable), or that
// names nothing of its own (see nameless).
std::optional<HostPort> curl_host_port(const std::string& url) {
  std::unique_ptr<CURLU, UrlFree> h(curl_url());
  if (!h || curl_url_set(h.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
#ifdef CURLU_PUNYCODE
  const unsigned int host_flags = CURLU_PUNYCODE;
#else
  const unsigned int host_flags = 0;
#endif
  char* host = nullptr;
  if (curl_url_get(h.get(), CURLUPART_HOST, &host, host_flags) != CURLUE_OK || !host) return std::nullopt;
  HostPort out{pystr::lower(host), ""};
  curl_free(host);
  char* port = nullptr;
  if (curl_url_get(h.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK || !port) return std::nullopt;
  out.port = port;
  curl_free(port);
  std::string& name = out.host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    std::string literal = name.substr(1, name.size() - 2);
    literal.resize(std::min(literal.size(), literal.find('%')));  // IPv6 zone id
    if (ipv6_literal(literal)) {
      name = literal;
      return out;
    }
  }
  if (name.empty()) return out;
  const char* why = unpinnable(name);
  if (!why) why = nameless(name);
  if (why)
    throw ConnectionError(std::string("refusing to fetch an invalid address (") + why + "): " + url);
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

// The kind of a numeric address; nullopt for a host name.
std::optional<AddressKind> numeric_kind(const std::string& host) {
  unsigned char a[16];
  if (inet_pton(AF_INET, host.c_str(), a) == 1) return v4_kind(a);
  if (inet_pton(AF_INET6, host.c_str(), a) == 1) return v6_kind(a);
  return std::nullopt;
}

// What a host name says of itself: localhost and the names under it lead to this machine
// wherever they are looked up.
AddressKind name_kind(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  const bool local = net::is_loopback_host(host) ||
                     (host.size() > 10 && host.substr(host.size() - 10) == ".localhost");
  return local ? AddressKind::Loopback : AddressKind::Public;
}

std::mutex kinds_mu;
std::map<std::string, AddressKind>& host_kinds() {
  static std::map<std::string, AddressKind> kinds;
  return kinds;
}
using Resolver = std::function<std::vector<std::string>(const std::string&)>;
Resolver& test_resolver() {
  static Resolver resolve;
  return resolve;
}

Resolver current_resolver() {
  std::lock_guard<std::mutex> lk(kinds_mu);
  return test_resolver();
}

// The host name's addresses as the system finds them for a connection to the port, numeric, each
// once. Asked with the port, as curl and a proxy ask: glibc answers some names ("*") only so.
std::vector<std::string> system_look_up(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return {};
  std::vector<std::string> out;
  for (addrinfo* p = res; p; p = p->ai_next) {
    char text[INET6_ADDRSTRLEN] = {0};
    const void* addr = nullptr;
    if (p->ai_family == AF_INET) addr = &reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr;
    else if (p->ai_family == AF_INET6) addr = &reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr;
    if (!addr || !inet_ntop(p->ai_family, addr, text, sizeof text)) continue;
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  freeaddrinfo(res);
  return out;
}

// The host name's addresses, numeric, each once; the test's resolver is called outside the lock,
// so lookups of different names run at the same time.
std::vector<std::string> look_up(const HostPort& to) {
  if (Resolver resolve = current_resolver()) return resolve(to.host);
  return system_look_up(to.host, to.port);
}

std::optional<AddressKind> seam_kind(const std::string& host) {
  std::lock_guard<std::mutex> lk(kinds_mu);
  auto it = host_kinds().find(pystr::lower(host));
  if (it == host_kinds().end()) return std::nullopt;
  return it->second;
}

// The kind of the host with the addresses its lookup found; ConnectionError for an answer that
// is not an address.
AddressKind kind_of(const std::string& host, const std::vector<std::string>& addresses) {
  AddressKind kind = name_kind(host);
  for (const std::string& a : addresses) {
    std::optional<AddressKind> k = numeric_kind(a);
    if (!k) throw ConnectionError("Could not resolve host: " + host);
    kind = more_inward(kind, *k);
  }
  return kind;
}

// curl's resolve entry that holds a request for the host and port to these addresses.
std::string pin_for(const HostPort& to, const std::vector<std::string>& addresses) {
  std::string pin = to.host + ":" + to.port + ":";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const bool v6 = addresses[i].find(':') != std::string::npos;
    pin += (i ? "," : "") + (v6 ? "[" + addresses[i] + "]" : addresses[i]);
  }
  return pin;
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

Limits sitemap_limits(std::optional<AddressKind> home) { return {50u << 20, 120.0, home}; }
Limits page_limits(AddressKind home) { return {5u << 20, 60.0, home}; }

void set_host_kind(const std::string& host, AddressKind kind) {
  std::lock_guard<std::mutex> lk(kinds_mu);
  host_kinds()[pystr::lower(host)] = kind;
}

void clear_host_kinds() {
  std::lock_guard<std::mutex> lk(kinds_mu);
  host_kinds().clear();
}

void set_resolver(std::function<std::vector<std::string>(const std::string& host)> resolve) {
  std::lock_guard<std::mutex> lk(kinds_mu);
  test_resolver() = std::move(resolve);
}

void clear_resolver() { set_resolver(nullptr); }

// One lookup for a request through a proxy that resolves names, made on a thread of its own that
// holds only this: a lookup that never ends (a name server that does not answer) keeps no fetch
// waiting past its bound, and leaves nothing the next fetch or the program's exit waits for.
struct PendingLookup {
  std::mutex mu;
  std::condition_variable answered;
  std::optional<std::vector<std::string>> addresses;
};

namespace {

std::shared_ptr<PendingLookup> start_lookup(const HostPort& to) {
  auto pending = std::make_shared<PendingLookup>();
  std::thread([pending, to, resolve = current_resolver()] {
    std::vector<std::string> found;
    try {
      found = resolve ? resolve(to.host) : system_look_up(to.host, to.port);
    } catch (...) {
    }
    std::lock_guard<std::mutex> lk(pending->mu);
    pending->addresses = std::move(found);
    pending->answered.notify_all();
  }).detach();
  return pending;
}

Clock::time_point given_up_from_now() {
  const std::chrono::duration<double> bound(PROXY_LOOKUP_SECONDS);
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(bound);
}

// What the lookup found by the time it is given up on; by then without an answer, the name counts
// as one this machine cannot resolve.
std::vector<std::string> answer_by(PendingLookup& pending, Clock::time_point given_up) {
  std::unique_lock<std::mutex> lk(pending.mu);
  pending.answered.wait_until(lk, given_up, [&] { return pending.addresses.has_value(); });
  return pending.addresses.value_or(std::vector<std::string>{});
}

std::vector<std::string> bounded_look_up(const HostPort& to) {
  return answer_by(*start_lookup(to), given_up_from_now());
}

}  // namespace

std::vector<std::string> Lookups::addresses(const std::string& host, const std::string& port) {
  Asked asked;
  {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = asked_.find(host);
    if (it == asked_.end())
      it = asked_.emplace(host, Asked{start_lookup(HostPort{host, port}), given_up_from_now()}).first;
    asked = it->second;
  }
  // Waited for outside the lock: other names need not wait for this one.
  return answer_by(*asked.lookup, asked.given_up);
}

Destination destination(const std::string& url, Lookups* names) {
  std::optional<HostPort> to = curl_host_port(url);
  if (!to || to->host.empty()) throw ConnectionError("cannot read the address " + url);
  const std::string proxy = net::env_proxy(net::url_scheme(url), to->host);
  if (auto kind = seam_kind(to->host)) return {*kind, "", proxy};
  if (auto kind = numeric_kind(to->host)) return {*kind, "", proxy};
  if (!proxy.empty() && !net::proxy_resolves_locally(proxy)) {
    // The proxy connects where its own lookup leads, which nothing here can pin; but a name that
    // leads inward here (the user's router, this machine's own name) most likely does there too.
    // A name only the proxy can resolve, or one not answered in time, is left to it.
    const std::vector<std::string> addresses = names ? names->addresses(to->host, to->port) : bounded_look_up(*to);
    return {kind_of(to->host, addresses), "", proxy};
  }
  const std::vector<std::string> addresses = look_up(*to);
  if (addresses.empty()) throw ConnectionError("Could not resolve host: " + to->host);
  return {kind_of(to->host, addresses), pin_for(*to, addresses), proxy};
}

Answer get(const std::string& u, const Limits& limits, Lookups* names) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(limits.total_seconds));
  check_scheme(u);
  std::string url = u;
  std::optional<AddressKind> home = limits.home;
  for (int hops = 0;; ++hops) {
    // One lookup per request, and the request goes to the addresses it found: a name whose
    // answer changes between the check and the connection (DNS rebinding) gains nothing. Behind
    // a proxy that resolves names the request goes to the proxy and nowhere else.
    const Destination to = destination(url, names);
    if (!home) home = to.kind;
    if (to.kind != AddressKind::Public && to.kind != *home)
      throw ConnectionError("refusing to fetch an address on a local or private network: " + url);
    net::Request req = request_for(url, limits, seconds_left(deadline));
    req.follow_redirects = false;
    if (!to.pin.empty()) req.resolve = {to.pin};
    req.proxy = to.proxy;
    net::Response r = net::send(req);
    std::string location = r.header("Location");
    if (r.status < 300 || r.status >= 400 || location.empty())
      return {r.status, std::move(r.body), std::move(r.content_type), url, to.kind};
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
