#include "titles/sitemap_http.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "support/errors.h"
#include "testing/fake_service.h"
#include "testing/proxy_env.h"

namespace vestaloom::sitemap_http {
namespace {

TEST(SitemapHttp, BodyTextByMarkThenCharsetThenUtf8ElseWindows1252) {
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {"utf-8", "application/xml", "<loc>cr\xC3\xA8me</loc>", "<loc>cr\xC3\xA8me</loc>"},
      {"utf-8 mark dropped", "application/xml", "\xEF\xBB\xBF<a/>", "<a/>"},
      {"utf-16le by its mark", "application/xml", std::string("\xFF\xFE<\0a\0/\0>\0", 10), "<a/>"},
      {"utf-16be by its mark", "text/xml; charset=utf-8", std::string("\xFE\xFF\0<\0a\0/\0>", 10), "<a/>"},
      {"declared charset", "text/xml; charset=windows-1251", "\xCF\xF0\xE8", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"quoted charset", "text/xml; charset=\"ISO-8859-1\"", "cr\xE8me", "cr\xC3\xA8me"},
      {"unknown charset, valid utf-8", "text/xml; charset=x-no-such", "cr\xC3\xA8me", "cr\xC3\xA8me"},
      {"no charset, not utf-8", "application/xml", "cr\xE8me \x93q\x94", "cr\xC3\xA8me \xE2\x80\x9Cq\xE2\x80\x9D"},
  };
  for (const auto& c : cases) {
    Answer a;
    a.status = 200;
    a.content_type = c.content_type;
    a.body = c.body;
    EXPECT_EQ(body_text(a), c.text) << c.name;
  }
}

TEST(SitemapHttp, HostKindsFromTheOutsideIn) {
  struct Case {
    const char* url;
    AddressKind kind;
  };
  const Case cases[] = {
      {"https://93.184.216.34/", AddressKind::Public},
      {"http://[2606:4700::1]/", AddressKind::Public},
      {"http://10.1.2.3/", AddressKind::Private},
      {"http://172.16.0.9/", AddressKind::Private},
      {"http://172.32.0.9/", AddressKind::Public},
      {"http://192.168.1.20:8080/s.xml", AddressKind::Private},
      {"http://100.64.0.1/", AddressKind::Private},
      {"http://[fd00::5]/", AddressKind::Private},
      {"http://169.254.169.254/", AddressKind::LinkLocal},
      {"http://[fe80::1]/", AddressKind::LinkLocal},
      {"http://127.0.0.1:1/", AddressKind::Loopback},
      {"http://localhost/", AddressKind::Loopback},
      {"http://[::1]/", AddressKind::Loopback},
      {"http://0.0.0.0/", AddressKind::Loopback},
      {"http://[::ffff:192.168.0.1]/", AddressKind::Private},
      {"http://2130706433/", AddressKind::Loopback},  // 127.0.0.1 written as one number
  };
  for (const auto& c : cases) EXPECT_EQ(destination(c.url).kind, c.kind) << c.url;

  set_host_kind("NAS.lan", AddressKind::Private);
  EXPECT_EQ(destination("https://nas.lan/sitemap.xml").kind, AddressKind::Private);
  clear_host_kinds();
}

// Test names that only the test's resolver knows; it counts its lookups and, asked a second
// time, gives an address where nothing listens.
class Resolver {
 public:
  explicit Resolver(std::map<std::string, std::vector<std::string>> first) : first_(std::move(first)) {
    set_resolver([this](const std::string& host) {
      std::lock_guard<std::mutex> lk(mu_);
      if (++lookups_[host] > 1) return std::vector<std::string>{"127.0.0.2"};
      auto it = first_.find(host);
      return it == first_.end() ? std::vector<std::string>{} : it->second;
    });
  }
  ~Resolver() { clear_resolver(); }
  std::map<std::string, int> lookups() {
    std::lock_guard<std::mutex> lk(mu_);
    return lookups_;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<std::string>> first_;
  std::map<std::string, int> lookups_;
};

TEST(SitemapHttp, TheLookupThatIsCheckedIsTheOneConnectedTo) {
  {
    Resolver names({{"both.test", {"127.0.0.1", "::1"}}, {"mixed.test", {"93.184.216.34", "10.0.0.7"}}});
    struct Case {
      const char* url;
      AddressKind kind;
      const char* pin;
    };
    const Case cases[] = {
        {"http://Both.TEST:8080/x", AddressKind::Loopback, "both.test:8080:127.0.0.1,[::1]"},
        {"https://mixed.test/", AddressKind::Private, "mixed.test:443:93.184.216.34,10.0.0.7"},
        {"http://10.0.0.7/", AddressKind::Private, ""},
    };
    for (const auto& c : cases) {
      Destination d = destination(c.url);
      EXPECT_EQ(d.kind, c.kind) << c.url;
      EXPECT_EQ(d.pin, c.pin) << c.url;
    }
    EXPECT_THROW(destination("http://unknown.test/"), ConnectionError);
  }

  testing::FakeService site;
  const std::string port = std::to_string(site.port());
  site.on("/jump", [port](const auto&) {
    testing::Answer a = testing::Answer::text(302, "");
    a.headers.emplace_back("Location", "http://Second.test:" + port + "/page");
    return a;
  });
  site.on("/page", [](const auto&) { return testing::Answer::bytes(200, "text/html", "<title>Here</title>"); });
  Resolver names({{"first.test", {"127.0.0.1"}}, {"second.test", {"127.0.0.1"}}, {"inward.test", {"127.0.0.1"}}});
  Answer a = get("http://first.test:" + port + "/jump", page_limits(AddressKind::Loopback));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "<title>Here</title>");
  EXPECT_EQ(a.final_url, "http://Second.test:" + port + "/page");
  EXPECT_EQ(a.kind, AddressKind::Loopback);
  // A private sitemap's page whose name is on this machine is refused before anything is sent.
  EXPECT_THROW(get("http://inward.test:" + port + "/page", page_limits(AddressKind::Private)), ConnectionError);
  EXPECT_EQ(names.lookups(), (std::map<std::string, int>{{"first.test", 1}, {"inward.test", 1}, {"second.test", 1}}));
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Host"), "first.test:" + port);
  EXPECT_EQ(requests[1].header("Host"), "Second.test:" + port);
}

// Behind a proxy that resolves names, nothing is looked up here and nothing pinned: the
// address is judged by what it says itself, and the request names the proxy it goes through.
TEST(SitemapHttp, BehindAProxyOnlyTheAddressItselfIsChecked) {
  Resolver names({{"nas.lan", {"127.0.0.1"}}, {"shop.test", {"93.184.216.34"}}});
  const std::string proxy = "http://127.0.0.1:9";
  {
    testing::ProxyEnv env({{"http_proxy", proxy}, {"HTTPS_PROXY", proxy}, {"no_proxy", "nas.lan, 10.0.0.0/8"}});
    struct Case {
      const char* url;
      AddressKind kind;
      const char* pin;
      std::string proxy;
    };
    const Case cases[] = {
        {"http://shop.invalid/sitemap.xml", AddressKind::Public, "", proxy},
        {"https://Shop.Invalid:8443/", AddressKind::Public, "", proxy},
        {"http://localhost:8080/", AddressKind::Loopback, "", proxy},
        {"http://LOCALHOST./", AddressKind::Loopback, "", proxy},
        {"http://admin.localhost/", AddressKind::Loopback, "", proxy},
        {"http://127.0.0.1:1/", AddressKind::Loopback, "", proxy},
        {"http://[::1]/", AddressKind::Loopback, "", proxy},
        {"http://169.254.169.254/", AddressKind::LinkLocal, "", proxy},
        {"https://192.168.1.5/", AddressKind::Private, "", proxy},
        {"http://10.1.2.3/", AddressKind::Private, "", ""},
        {"http://nas.lan:81/", AddressKind::Loopback, "nas.lan:81:127.0.0.1", ""},
    };
    for (const auto& c : cases) {
      Destination d = destination(c.url);
      EXPECT_EQ(d.kind, c.kind) << c.url;
      EXPECT_EQ(d.pin, c.pin) << c.url;
      EXPECT_EQ(d.proxy, c.proxy) << c.url;
    }
  }
  // A SOCKS proxy without remote names has curl look the name up here: that lookup is checked
  // and pinned as on a direct connection.
  {
    testing::ProxyEnv env({{"all_proxy", "socks5://127.0.0.1:9"}});
    Destination d = destination("https://shop.test/");
    EXPECT_EQ(d.pin, "shop.test:443:93.184.216.34");
    EXPECT_EQ(d.proxy, "socks5://127.0.0.1:9");
  }
  EXPECT_EQ(names.lookups(), (std::map<std::string, int>{{"nas.lan", 1}, {"shop.test", 1}}));
}

}  // namespace
}  // namespace vestaloom::sitemap_http
