// A whole sitemap fetch through a SOCKS proxy written with one slash after its scheme, as curl
// also reads it, against a name server that rebinds: its first answer for a name is a public
// address, every later one this machine's (a name beginning with '-' too, which glibc's own
// lookup would refuse). The system's resolver is stood in for in this test
// binary alone, for curl's own lookups as for the program's.
#include <dlfcn.h>
#include <netdb.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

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

// The stand-in name server's address for the test's names; nullopt for any other name, which the
// system looks up.
// site.test is a public site the test serves here (its kind set as public, see below).
std::optional<std::string> stand_in_answer(const std::string& name) {
  if (name == "site.test") return "127.0.0.1";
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
    if (std::optional<std::string> address = stand_in_answer(name)) return real(address->c_str(), service, hints, found);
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

}  // namespace
}  // namespace vestaloom::sitemap_fetch
