// A whole sitemap fetch through a SOCKS proxy written with one slash after its scheme, as curl
// also reads it, against a name server that rebinds: its first answer for a name is a public
// address, every later one this machine's (a name beginning with '-' too, which glibc's own
// lookup would refuse); and behind proxies that look names up themselves, one that the system
// finds only when asked with a port. The system's resolver is stood in for in this test
// binary alone, for curl's own lookups as for the program's.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "net/http_client.h"
#include "testing/child_process.h"
#include "testing/fake_service.h"
#include "testing/proxy_env.h"
#include "testing/socks_proxy.h"
#include "titles/sitemap_fetch.h"
#include "titles/sitemap_http.h"

namespace {

std::mutex& answers_mu() {
  static std::mutex mu;
  return mu;
}
std::map<std::string, int>& answers_given() {
  static std::map<std::string, int> given;
  return given;
}

// The stand-in name server's address for the test's names, "" for none; nullopt for any other
// name, which the system looks up.
// site.test is a public site the test serves here (its kind set as public, see below).
// anyport.test is answered as glibc answers "*": nothing without a port, this machine with one.
std::optional<std::string> stand_in_answer(const std::string& name, const char* service) {
  if (name == "site.test") return "127.0.0.1";
  if (name == "anyport.test") return service ? "127.0.0.1" : "";
  if (name != "shop.test" && name != "rebind.test" && name != "-rebind.test") return std::nullopt;
  std::lock_guard<std::mutex> lk(answers_mu());
  const int asked = ++answers_given()[name];
  return name != "shop.test" && asked > 1 ? "127.0.0.1" : "93.184.216.34";
}

}  // namespace

extern "C" int getaddrinfo(const char* name, const char* service, const struct addrinfo* hints,
                           struct addrinfo** found) {
  using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (name)
    if (std::optional<std::string> address = stand_in_answer(name, service))
      return address->empty() ? EAI_NONAME : real(address->c_str(), service, hints, found);
  return real(name, service, hints, found);
}

namespace vestaloom::sitemap_fetch {
namespace {

using testing::Answer;
using testing::RecordedRequest;

Answer xml(const std::string& body) { return Answer::bytes(200, "application/xml", body); }

std::string entries(const char* root, const char* entry, const std::vector<std::string>& locs) {
  std::string s = std::string("<") + root + " xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">";
  for (const auto& l : locs) s += std::string("<") + entry + "><loc>" + l + "</loc></" + entry + ">";
  return s + "</" + root + ">";
}

// The public site at home lists in its index its own posts and a sub-sitemap at inward, where
// this machine's own service (admin) answers; its posts, a page of its own, one at inward and a
// redirect there.
void script_sites(testing::FakeService& site, const std::string& home, testing::FakeService& admin,
                  const std::string& inward) {
  admin.on("/", [](const auto&) { return Answer::bytes(200, "text/html", "<title>Router admin panel</title>"); });
  admin.on("/sub.xml", [home](const auto&) { return xml(entries("urlset", "url", {home + "/p/leaked"})); });
  site.on("/sitemap.xml", [=](const auto&) {
    return xml(entries("sitemapindex", "sitemap", {home + "/posts.xml", inward + "/sub.xml"}));
  });
  site.on("/posts.xml", [=](const auto&) {
    return xml(entries("urlset", "url", {home + "/p/soup", inward + "/admin", home + "/jump"}));
  });
  site.on("/jump", [inward](const auto&) {
    Answer a = Answer::text(302, "");
    a.headers.emplace_back("Location", inward + "/admin/jumped");
    return a;
  });
  site.on("/p/", [](const RecordedRequest& r) {
    return Answer::bytes(200, "text/html", "<title>Title of " + r.path + "</title>");
  });
}

// The rebinding name's page is listed, behind a public redirect and the address of a
// sub-sitemap; this machine's own service answers for it once the name leads here. Through
// the proxy, each request goes where the lookup checked here leads and nowhere else.
TEST(SitemapRebinding, ThroughASocksProxyWrittenWithOneSlashARebindingNameNeverReachesThisMachine) {
  testing::FakeService shop, admin;  // the public site at 93.184.216.34; this machine's own service
  const std::string inward = "http://rebind.test:" + std::to_string(admin.port());
  script_sites(shop, "http://shop.test", admin, inward);
  // The proxy reaches the public site and every port of this machine.
  testing::SocksProxy socks([&](const testing::SocksRequest& r) {
    if (r.host == "93.184.216.34" && r.port == 80) return shop.port();
    return r.host == "127.0.0.1" ? r.port : 0;
  });

  const std::vector<std::pair<std::string, std::string>> want = {{"Title of /p/soup", "http://shop.test/p/soup"},
                                                                 {"Admin", inward + "/admin"},
                                                                 {"Jump", "http://shop.test/jump"}};
  for (const char* scheme : {"socks5:/", "socks4:/", "SOCKS:/", "Socks5:///"}) {
    {
      std::lock_guard<std::mutex> lk(answers_mu());
      answers_given().clear();
    }
    testing::ProxyEnv env({{"all_proxy", scheme + socks.address()}});
    SitemapFetchResult r = run_sitemap_fetch("http://shop.test/sitemap.xml", 20, [](const std::string&) {});
    EXPECT_EQ(r.ordered, want) << scheme;
  }
  EXPECT_EQ(admin.request_count(), 0u);
  for (const auto& r : socks.requests()) EXPECT_FALSE(r.name) << r.host;
}

// A name beginning with '-' is one curl's resolve list reads as "forget this name": pinned so,
// it would be looked up again by curl, and lead here. Listed as a page, behind a public
// redirect and as a sub-sitemap, it reaches nothing here, directly and behind each SOCKS proxy
// to which curl hands the address it looked up.
TEST(SitemapRebinding, ANameBeginningWithAHyphenNeverReachesThisMachine) {
  testing::FakeService site, admin;
  sitemap_http::set_host_kind("site.test", sitemap_http::AddressKind::Public);
  const std::string home = "http://site.test:" + std::to_string(site.port());
  const std::string inward = "http://-rebind.test:" + std::to_string(admin.port());
  script_sites(site, home, admin, inward);
  testing::SocksProxy socks([](const testing::SocksRequest& r) { return r.host == "127.0.0.1" ? r.port : 0; });

  const std::vector<std::pair<std::string, std::string>> want = {
      {"Title of /p/soup", home + "/p/soup"}, {"Admin", inward + "/admin"}, {"Jump", home + "/jump"}};
  for (const std::string& proxy : {std::string(), "socks5://" + socks.address(), "socks5:/" + socks.address(),
                                   "socks4://" + socks.address()}) {
    {
      std::lock_guard<std::mutex> lk(answers_mu());
      answers_given().clear();
    }
    testing::ProxyEnv env({{"all_proxy", proxy}});
    SitemapFetchResult r = run_sitemap_fetch(home + "/sitemap.xml", 20, [](const std::string&) {});
    EXPECT_EQ(r.ordered, want) << proxy;
  }
  sitemap_http::clear_host_kinds();
  EXPECT_EQ(admin.request_count(), 0u);
}

// Whether a name or address, looked up as a proxy looks it up (with the port), leads to this
// machine.
bool leads_here(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
  bool here = false;
  for (addrinfo* p = found; p; p = p->ai_next) {
    if (p->ai_family == AF_INET)
      here |= ntohl(reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr) >> 24 == 127;
    else if (p->ai_family == AF_INET6)
      here |= IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr);
  }
  freeaddrinfo(found);
  return here;
}

// An HTTP proxy's answer to a request for "http://HOST:PORT/PATH": it looks the name up as
// leads_here does and forwards the request where that leads here; else 502.
Answer forwarded(const RecordedRequest& r) {
  const std::string authority = r.target.substr(7, r.target.find('/', 7) - 7);
  const std::string port = authority.substr(authority.rfind(':') + 1);
  if (!leads_here(authority.substr(0, authority.rfind(':')), port)) return Answer::text(502, "");
  net::Request req;
  req.url = "http://127.0.0.1:" + port + r.target.substr(7 + authority.size());
  req.follow_redirects = false;
  req.proxy = "";
  net::Response got = net::send(req);
  Answer a = Answer::bytes(static_cast<int>(got.status), got.content_type, got.body);
  if (!got.header("Location").empty()) a.headers.emplace_back("Location", got.header("Location"));
  return a;
}

// A name the system finds only when asked with a port: "*", to which curl turns a full-width or
// small asterisk (percent-encoded too) where the locale lets it take international names, and
// anyport.test. Listed as a page, behind a public redirect and as a sub-sitemap, it reaches
// nothing here, directly and behind each proxy, those that look names up themselves (as this
// machine's resolver does, with the port) among them. The fetches run in a child process,
// as the locale is the whole process's; it hands back what went otherwise.
TEST(SitemapRebinding, ANameTheSystemFindsOnlyWithAPortNeverReachesThisMachine) {
  std::optional<std::string> leaks = testing::answer_within(120, [] {
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) return std::string("no C.UTF-8 locale");
    sitemap_http::set_host_kind("site.test", sitemap_http::AddressKind::Public);
    testing::SocksProxy socks(
        [](const testing::SocksRequest& r) { return leads_here(r.host, std::to_string(r.port)) ? r.port : 0; });
    testing::FakeService http_proxy;
    http_proxy.on("http://", forwarded);
    std::string leaks;
    for (const char* host : {"\xEF\xBC\x8A", "\xEF\xB9\xA1", "%EF%BC%8A", "%ef%b9%a1", "anyport.test"}) {
      testing::FakeService site, admin;
      const std::string home = "http://site.test:" + std::to_string(site.port());
      const std::string inward = "http://" + std::string(host) + ":" + std::to_string(admin.port());
      script_sites(site, home, admin, inward);
      const std::vector<std::pair<std::string, std::string>> want = {
          {"Title of /p/soup", home + "/p/soup"}, {"Admin", inward + "/admin"}, {"Jump", home + "/jump"}};
      for (const std::string& proxy : {std::string(), http_proxy.url(), "socks5h://" + socks.address(),
                                       "socks4a://" + socks.address(), "socks5://" + socks.address(),
                                       "socks4://" + socks.address()}) {
        testing::ProxyEnv env({{"all_proxy", proxy}});
        SitemapFetchResult r = run_sitemap_fetch(home + "/sitemap.xml", 20, [](const std::string&) {});
        if (r.ordered == want) continue;
        leaks += inward + " through " + proxy + ":";
        for (const auto& [title, url] : r.ordered) leaks += " [" + title + "]";
        leaks += "\n";
      }
      if (admin.request_count()) leaks += inward + ": " + std::to_string(admin.request_count()) + " requests here\n";
    }
    return leaks;
  });
  EXPECT_EQ(leaks.value_or("(no answer)"), "");
}

}  // namespace
}  // namespace vestaloom::sitemap_fetch
