#include "net/proxy_env.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/pystr.h"

namespace vestaloom::net {

namespace {

std::optional<std::string> first_set(const EnvLookup& env, std::initializer_list<std::string> names) {
  for (const auto& n : names)
    if (auto v = env(n.c_str())) return v;
  return std::nullopt;
}

// Whether the first bits bits of two addresses of len bytes agree; bits 0 means all of them.
bool same_network(const unsigned char* a, const unsigned char* b, unsigned len, unsigned bits) {
  if (bits == 0) bits = len * 8;
  if (bits > len * 8) return false;
  const unsigned whole = bits / 8, rest = bits % 8;
  if (std::memcmp(a, b, whole) != 0) return false;
  if (rest == 0) return true;
  const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

bool address_in(int family, const unsigned char* host, const std::string& entry) {
  std::string net = entry;
  unsigned bits = 0;
  if (auto slash = net.find('/'); slash != std::string::npos) {
    const std::string digits = net.substr(slash + 1);
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    bits = static_cast<unsigned>(std::stoi(digits));
    net.resize(slash);
  }
  unsigned char want[16];
  if (inet_pton(family, net.c_str(), want) != 1) return false;
  return same_network(host, want, family == AF_INET ? 4 : 16, bits);
}

bool name_in(std::string_view name, std::string_view entry) {
  if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
  if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  if (entry.empty() || entry.size() > name.size()) return false;
  const std::string_view tail = name.substr(name.size() - entry.size());
  const bool whole_label = tail.size() == name.size() || name[name.size() - tail.size() - 1] == '.';
  return whole_label && pystr::lower(tail) == pystr::lower(entry);
}

// How curl reaches a request's host behind a proxy of each scheme it knows.
struct ProxyScheme {
  std::string_view scheme;
  bool resolves_here;  // curl looks the name up itself and hands the proxy an address
};
constexpr ProxyScheme PROXY_SCHEMES[] = {
    {"http", false},    {"https", false},  {"socks", true},     {"socks4", true},
    {"socks4a", false}, {"socks5", true},  {"socks5h", false},
};

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The proxy's scheme as libcurl itself reads a proxy string, in lower case: one ends at the ':'
// that one to three slashes follow ("socks5:/p" too), none is guessed from the host name the way
// curl guesses it ("p:3128" is http, "ftp.corp:21" ftp). nullopt: curl refuses the string.
std::optional<std::string> curl_proxy_scheme(std::string_view proxy) {
  std::unique_ptr<CURLU, UrlFree> h(curl_url());
  const std::string text(proxy);
  if (!h || curl_url_set(h.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) != CURLUE_OK)
    return std::nullopt;
  char* scheme = nullptr;
  if (curl_url_get(h.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme) return std::nullopt;
  std::string out = pystr::lower(scheme);
  curl_free(scheme);
  return out;
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

bool no_proxy_names(std::string_view host, std::string_view no_proxy) {
  if (host.empty() || no_proxy.empty()) return false;
  if (no_proxy == "*") return true;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string h(host);
  unsigned char addr[16];
  int family = 0;
  if (inet_pton(AF_INET, h.c_str(), addr) == 1) family = AF_INET;
  else if (inet_pton(AF_INET6, h.c_str(), addr) == 1) family = AF_INET6;
  std::string_view name = host;
  if (!family && name.back() == '.') name.remove_suffix(1);

  std::size_t i = 0;
  while (i < no_proxy.size()) {
    while (i < no_proxy.size() && std::strchr(", \t", no_proxy[i])) ++i;
    std::size_t end = i;
    while (end < no_proxy.size() && !std::strchr(", \t", no_proxy[end])) ++end;
    if (end > i) {
      const std::string_view entry = no_proxy.substr(i, end - i);
      if (family ? address_in(family, addr, std::string(entry)) : name_in(name, entry)) return true;
    }
    i = end;
  }
  return false;
}

std::string env_proxy(std::string_view scheme, std::string_view host, const EnvLookup& env) {
  const std::string no_proxy = first_set(env, {"no_proxy", "NO_PROXY"}).value_or("");
  if (no_proxy_names(host, no_proxy)) return "";
  const std::string own = pystr::lower(scheme) + "_proxy";
  std::optional<std::string> proxy = env(own.c_str());
  if (!proxy && own != "http_proxy") proxy = env(pystr::upper(own).c_str());
  if (!proxy) proxy = first_set(env, {"all_proxy", "ALL_PROXY"});
  return proxy.value_or("");
}

bool proxy_resolves_locally(std::string_view proxy) {
  const std::optional<std::string> scheme = curl_proxy_scheme(proxy);
  if (!scheme) return true;
  for (const ProxyScheme& known : PROXY_SCHEMES)
    if (known.scheme == *scheme) return known.resolves_here;
  return true;
}

}  // namespace vestaloom::net
