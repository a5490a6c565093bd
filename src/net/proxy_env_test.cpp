#include "net/proxy_env.h"

#include <gtest/gtest.h>

#include <map>

namespace vestaloom::net {
namespace {

using Env = std::map<std::string, std::string>;

EnvLookup lookup(const Env& env) {
  return [env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
}

TEST(ProxyEnv, WhichVariableNamesTheProxy) {
  struct Case {
    const char* name;
    Env env;
    const char* scheme;
    const char* proxy;
  };
  const Case cases[] = {
      {"http by http_proxy", {{"http_proxy", "http://p:3128"}}, "http", "http://p:3128"},
      {"HTTP_PROXY is not read", {{"HTTP_PROXY", "http://p:3128"}}, "http", ""},
      {"https by https_proxy", {{"https_proxy", "http://s:1"}, {"http_proxy", "http://p:2"}}, "https", "http://s:1"},
      {"https_proxy before HTTPS_PROXY", {{"https_proxy", "http://low"}, {"HTTPS_PROXY", "http://up"}}, "https", "http://low"},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "http://up"}}, "https", "http://up"},
      {"https ignores http_proxy", {{"http_proxy", "http://p:2"}}, "https", ""},
      {"all_proxy for both", {{"all_proxy", "socks5h://a:1080"}}, "http", "socks5h://a:1080"},
      {"ALL_PROXY", {{"ALL_PROXY", "http://a"}}, "https", "http://a"},
      {"all_proxy before ALL_PROXY", {{"all_proxy", "http://low"}, {"ALL_PROXY", "http://up"}}, "https", "http://low"},
      {"own scheme before all_proxy", {{"all_proxy", "http://a"}, {"http_proxy", "http://p"}}, "http", "http://p"},
      {"an empty value is unset", {{"https_proxy", ""}, {"all_proxy", "http://a"}}, "https", "http://a"},
      {"scheme in capitals", {{"https_proxy", "http://s"}}, "HTTPS", "http://s"},
      {"no_proxy", {{"http_proxy", "http://p"}, {"no_proxy", "shop.invalid"}}, "http", ""},
      {"NO_PROXY", {{"http_proxy", "http://p"}, {"NO_PROXY", "shop.invalid"}}, "http", ""},
      {"no_proxy before NO_PROXY", {{"http_proxy", "http://p"}, {"no_proxy", "other"}, {"NO_PROXY", "shop.invalid"}}, "http",
       "http://p"},
      {"none set", {}, "https", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(env_proxy(c.scheme, "shop.invalid", lookup(c.env)), c.proxy) << c.name;
}

TEST(ProxyEnv, NoProxyEntries) {
  struct Case {
    const char* host;
    const char* no_proxy;
    bool named;
  };
  const Case cases[] = {
      {"anything.example", "*", true},
      {"shop.example", "shop.example", true},
      {"SHOP.Example", "shop.EXAMPLE", true},
      {"www.shop.example", "shop.example", true},
      {"www.shop.example", ".shop.example", true},
      {"shop.example", ".shop.example", true},
      {"shop.example.", "shop.example", true},
      {"shop.example", "shop.example.", true},
      {"myshop.example", "shop.example", false},
      {"shop.example.org", "shop.example", false},
      {"shop.example", "a.example, shop.example", true},
      {"shop.example", "a.example,,  b.example\tshop.example", true},
      {"shop.example", "a.example,*", false},  // "*" counts only alone
      {"shop.example", "", false},
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.3", "10.0.0.0/8", true},
      {"11.1.2.3", "10.0.0.0/8", false},
      {"192.168.7.9", "192.168.0.0/16", true},
      {"10.1.2.3", "10.1.2.4", false},
      {"10.1.2.3", "1.2.3", false},  // an address is not a domain
      {"::1", "::1", true},
      {"[::1]", "::1", true},
      {"[fd00::5]", "fd00::/8", true},
      {"[fe80::1]", "fd00::/8", false},
      {"localhost", "localhost,127.0.0.1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(no_proxy_names(c.host, c.no_proxy), c.named) << c.host << " in " << c.no_proxy;
}

// As this libcurl reads each scheme: a SOCKS4 or SOCKS5 proxy without remote names gets an
// address looked up here; the others get the name. One curl does not take counts as looked up here.
// The scheme ends at a ':' that one to three slashes follow; without one curl guesses it from the
// host name (ftp., imap. ... are refused schemes to it).
TEST(ProxyEnv, WhichProxySchemesHaveTheNameLookedUpHere) {
  const std::pair<const char*, bool> cases[] = {
      {"http://p:3128", false},   {"HTTP://p:3128", false}, {"p:3128", false},      {"user:pw@p", false},
      {"https://p", false},       {"HTTPS://p", false},     {"socks5h://p", false}, {"SOCKS5H://p", false},
      {"socks4a://p", false},     {"Socks4A://p", false},   {"socks5://p", true},   {"SOCKS5://p", true},
      {"socks4://p", true},       {"SOCKS4://p", true},     {"socks://p", true},    {"SOCKS://p", true},
      {"Socks://p:1080", true},   {"socks6://p", true},     {"ftp://p", true},      {"://p", true},
      {"socks5hx://p", true},
      // One to three slashes after the ':'.
      {"socks5:/p:1080", true},   {"socks5:///p", true},    {"socks4:/p", true},    {"SOCKS:/p", true},
      {"socks:/p", true},         {"Socks4:/p", true},      {"socks5h:/p", false},  {"SOCKS5H:/p", false},
      {"socks4a:/p", false},      {"http:/p:3128", false},  {"https:/p", false},    {"HTTP:///p", false},
      {"socks5:/user:pw@p", true}, {"socks5h:/user:pw@p", false},
      // Strings curl refuses, and schemes it guesses from the host name.
      {"socks5h:////p", true},    {"http:////p", true},     {"socks5h:p:1080", true}, {" socks5h://p", true},
      {"socks5h://p ", true},     {"socks5h:\\\\p", true}, {"socks5h:/", true},   {"ftp.corp:3128", true},
      {"user:pw@imap.corp", true}, {"localhost:3128", false}, {"dict:3128", false},
  };
  for (const auto& [proxy, here] : cases) EXPECT_EQ(proxy_resolves_locally(proxy), here) << proxy;
}

}  // namespace
}  // namespace vestaloom::net
