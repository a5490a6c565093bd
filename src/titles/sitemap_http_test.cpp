#include "titles/sitemap_http.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "support/errors.h"
#include "testing/child_process.h"
#include "testing/fake_service.h"
#include "testing/gate.h"
#include "testing/proxy_env.h"
#include "testing/socks_proxy.h"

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
      {"http://[fe80::1%25eth0]/", AddressKind::LinkLocal},
      {"http://[::1%25lo]:81/", AddressKind::Loopback},
      {"http://[fd00::5%eth0]/", AddressKind::Private},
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

// Behind any proxy the name is looked up here and its answer checked; it is pinned only where
// curl itself looks it up and connects to it (SOCKS without remote names, socks:// among them,
// with one to three slashes after the scheme, and any proxy scheme or string curl is not known to
// read). A name only a proxy that resolves names can find is left to it.
TEST(SitemapHttp, BehindAProxyTheNameIsLookedUpHereAndPinnedWhereCurlConnectsToIt) {
  struct Case {
    std::string proxy;
    const char* url;
    AddressKind kind;
    const char* pin;  // nullptr: refused
  };
  const Case cases[] = {
      {"http://127.0.0.1:9", "http://nas.test:81/", AddressKind::Loopback, ""},
      {"HTTP://127.0.0.1:9", "https://router.test/", AddressKind::Private, ""},
      {"127.0.0.1:9", "http://nas.test/", AddressKind::Loopback, ""},
      {"https://127.0.0.1:9", "http://nas.test/", AddressKind::Loopback, ""},
      {"socks5h://127.0.0.1:9", "https://router.test/", AddressKind::Private, ""},
      {"socks4a://127.0.0.1:9", "http://nas.test/", AddressKind::Loopback, ""},
      {"http://127.0.0.1:9", "https://shop.test/", AddressKind::Public, ""},
      {"http://127.0.0.1:9", "https://Shop.Invalid:8443/", AddressKind::Public, ""},
      {"socks5h://127.0.0.1:9", "http://shop.invalid/", AddressKind::Public, ""},
      {"http://127.0.0.1:9", "http://localhost:8080/", AddressKind::Loopback, ""},
      {"http://127.0.0.1:9", "http://admin.localhost/", AddressKind::Loopback, ""},
      {"http://127.0.0.1:9", "http://LOCALHOST./", AddressKind::Loopback, ""},
      {"http://127.0.0.1:9", "http://127.0.0.1:1/", AddressKind::Loopback, ""},
      {"http://127.0.0.1:9", "https://192.168.1.5/", AddressKind::Private, ""},
      {"http://127.0.0.1:9", "http://169.254.169.254/", AddressKind::LinkLocal, ""},
      {"http://127.0.0.1:9", "http://[::1]/", AddressKind::Loopback, ""},
      {"socks://127.0.0.1:9", "https://shop.test/", AddressKind::Public, "shop.test:443:93.184.216.34"},
      {"SOCKS://127.0.0.1:9", "http://nas.test:81/", AddressKind::Loopback, "nas.test:81:127.0.0.1"},
      {"socks4://127.0.0.1:9", "https://router.test/", AddressKind::Private, "router.test:443:192.168.1.1"},
      {"socks5://127.0.0.1:9", "https://shop.test/", AddressKind::Public, "shop.test:443:93.184.216.34"},
      {"socks6://127.0.0.1:9", "http://nas.test/", AddressKind::Loopback, "nas.test:80:127.0.0.1"},
      {"socks://127.0.0.1:9", "http://shop.invalid/", AddressKind::Public, nullptr},
      {"socks5:/127.0.0.1:9", "http://nas.test:81/", AddressKind::Loopback, "nas.test:81:127.0.0.1"},
      {"socks4:/127.0.0.1:9", "https://shop.test/", AddressKind::Public, "shop.test:443:93.184.216.34"},
      {"SOCKS:/127.0.0.1:9", "https://router.test/", AddressKind::Private, "router.test:443:192.168.1.1"},
      {"socks5:///127.0.0.1:9", "https://shop.test/", AddressKind::Public, "shop.test:443:93.184.216.34"},
      {"socks5h:////127.0.0.1:9", "https://shop.test/", AddressKind::Public, "shop.test:443:93.184.216.34"},
      {"socks5h:/127.0.0.1:9", "http://nas.test/", AddressKind::Loopback, ""},
      {"socks4a:/127.0.0.1:9", "https://shop.test/", AddressKind::Public, ""},
      {"http:/127.0.0.1:9", "https://router.test/", AddressKind::Private, ""},
  };
  for (const auto& c : cases) {
    Resolver names({{"nas.test", {"127.0.0.1"}}, {"router.test", {"192.168.1.1"}}, {"shop.test", {"93.184.216.34"}}});
    testing::ProxyEnv env({{"all_proxy", c.proxy}});
    if (!c.pin) {
      EXPECT_THROW(destination(c.url), ConnectionError) << c.proxy << " " << c.url;
      continue;
    }
    Destination d = destination(c.url);
    EXPECT_EQ(d.kind, c.kind) << c.proxy << " " << c.url;
    EXPECT_EQ(d.pin, c.pin) << c.proxy << " " << c.url;
    EXPECT_EQ(d.proxy, c.proxy) << c.url;
  }
  // A name no_proxy names is reached directly, by its pinned lookup.
  Resolver names(std::map<std::string, std::vector<std::string>>{{"nas.test", {"127.0.0.1"}}});
  testing::ProxyEnv env({{"all_proxy", "http://127.0.0.1:9"}, {"no_proxy", "nas.test, 10.0.0.0/8"}});
  Destination d = destination("http://nas.test:81/");
  EXPECT_EQ(d.pin, "nas.test:81:127.0.0.1");
  EXPECT_EQ(d.proxy, "");
  EXPECT_EQ(destination("http://10.1.2.3/").proxy, "");
}

// A name that leads inward here is refused through a proxy that resolves names exactly as on a
// direct connection, before anything is sent.
TEST(SitemapHttp, BehindAProxyANameThatLeadsInwardHereIsRefusedAsWithout) {
  testing::FakeService proxy, local;
  local.on("/", [](const auto&) { return testing::Answer::bytes(200, "text/html", "<title>Admin</title>"); });
  const std::string port = std::to_string(local.port());
  const std::string p = "127.0.0.1:" + std::to_string(proxy.port());
  for (const std::string& via : {std::string(), "http://" + p, p, "socks5h://" + p, "socks4a://" + p}) {
    for (const std::string& url : {"http://me.test:" + port + "/", "http://router.test:" + port + "/admin"}) {
      Resolver names({{"me.test", {"127.0.0.1"}}, {"router.test", {"192.168.1.1"}}});
      testing::ProxyEnv env({{"all_proxy", via}});
      try {
        get(url, page_limits(AddressKind::Public));
        ADD_FAILURE() << url << " fetched through " << via;
      } catch (const ConnectionError& e) {
        EXPECT_EQ(std::string(e.what()), "refusing to fetch an address on a local or private network: " + url)
            << via;
      }
    }
  }
  EXPECT_EQ(proxy.request_count(), 0u);
  EXPECT_EQ(local.request_count(), 0u);
}

// One fetch's requests through a proxy share one lookup per name, threads asking at once
// included; the next fetch looks the names up again.
TEST(SitemapHttp, BehindAProxyAFetchLooksEachNameUpOnce) {
  Resolver names(std::map<std::string, std::vector<std::string>>{{"nas.test", {"192.168.1.5"}}});
  testing::ProxyEnv env({{"all_proxy", "http://127.0.0.1:9"}});
  Lookups fetch;
  std::vector<std::thread> pages;
  std::atomic<int> private_answers{0};
  for (int i = 0; i < 8; ++i)
    pages.emplace_back([&, i] {
      const std::string url = i % 2 ? "https://NAS.test:8443/p/" : "http://nas.test/p/";
      private_answers += destination(url + std::to_string(i), &fetch).kind == AddressKind::Private;
      destination("http://cdn.invalid/" + std::to_string(i), &fetch);
    });
  for (auto& t : pages) t.join();
  EXPECT_EQ(private_answers.load(), 8);
  EXPECT_EQ(names.lookups(), (std::map<std::string, int>{{"cdn.invalid", 1}, {"nas.test", 1}}));

  Lookups next_fetch;
  destination("http://nas.test/", &next_fetch);
  EXPECT_EQ(names.lookups().at("nas.test"), 2);
}

struct RefusedHost {
  std::string url;
  std::string redirected;  // the address as a redirect leads to it
  const char* why;
};

// Each address is refused for its reason before any request, asked for and at the end of a
// redirect, directly and through each kind of proxy, and its name is looked up nowhere; what
// went otherwise, one line each ("" when nothing did). The stand-in proxies lead such a request
// to this machine's service, as a proxy whose resolver takes the name would.
std::string misses_of_refusal(const std::function<std::vector<RefusedHost>(const std::string& local_port)>& cases_at) {
  testing::FakeService local, site, http_proxy;
  local.on("/", [](const auto&) { return testing::Answer::bytes(200, "text/html", "<title>Admin</title>"); });
  const std::vector<RefusedHost> cases = cases_at(std::to_string(local.port()));
  const std::string jump = "http://127.0.0.1:" + std::to_string(site.port()) + "/jump";
  auto redirect = [&](const testing::RecordedRequest& r) {
    testing::Answer a = testing::Answer::text(302, "");
    a.headers.emplace_back("Location", cases[std::stoul(r.target.substr(r.target.rfind('/') + 5))].url);
    return a;
  };
  site.on("/jump", redirect);
  http_proxy.on(jump, redirect);
  http_proxy.on("http://", [](const auto&) { return testing::Answer::bytes(200, "text/html", "<title>Admin</title>"); });
  testing::SocksProxy socks([&](const testing::SocksRequest& r) { return r.host == "127.0.0.1" ? r.port : local.port(); });

  std::string misses;
  for (const std::string& via : {std::string(), http_proxy.url(), "socks5h://" + socks.address(),
                                 "socks5://" + socks.address(), "socks4a://" + socks.address(),
                                 "socks4://" + socks.address()}) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const RefusedHost& c = cases[i];
      for (const auto& [start, refused] : {std::pair(c.url, c.url), std::pair(jump + std::to_string(i), c.redirected)}) {
        Resolver names({{"pub.example", {"93.184.216.34"}}, {"-rebind.example", {"93.184.216.34"}},
                        {"-rebind.example.", {"93.184.216.34"}}, {"-", {"93.184.216.34"}}});
        testing::ProxyEnv env({{"all_proxy", via}});
        const std::string want = std::string("refusing to fetch an invalid address (") + c.why + "): " + refused;
        try {
          get(start, page_limits(AddressKind::Loopback));
          misses += start + " fetched through " + via + "\n";
        } catch (const std::exception& e) {
          if (e.what() != want) misses += start + " through " + via + ": " + e.what() + "\n";
        }
        if (!names.lookups().empty()) misses += start + " looked up through " + via + "\n";
      }
    }
  }
  if (local.request_count()) misses += std::to_string(local.request_count()) + " requests reached the service here\n";
  for (const auto& r : http_proxy.requests())
    if (r.target.rfind(jump, 0) != 0) misses += "the HTTP proxy was asked for " + r.target + "\n";
  for (const auto& r : socks.requests())
    if (r.host != "127.0.0.1") misses += "the SOCKS proxy was asked for " + r.host + "\n";
  // The jumps, directly and through the four SOCKS proxies.
  if (site.request_count() != 5 * cases.size()) misses += std::to_string(site.request_count()) + " jumps\n";
  return misses;
}

// A host name curl's resolve list would not read as that name is refused: curl looks a '%' up
// written as "%25", and reads an entry beginning with '-' as one to forget, so such a name would
// be neither checked nor pinned.
TEST(SitemapHttp, AHostNameCurlsResolveListWouldMisreadIsRefusedBeforeAnyRequest) {
  EXPECT_EQ(misses_of_refusal([](const std::string& lp) {
              return std::vector<RefusedHost>{
                  {"http://pub.example%.site.example:" + lp + "/admin",
                   "http://pub.example%25.site.example:" + lp + "/admin", "a '%' in its host name"},  // "%25"
                  {"http://pub.example%25.site.example:" + lp + "/admin",
                   "http://pub.example%25.site.example:" + lp + "/admin", "a '%' in its host name"},
                  {"http://-rebind.example:" + lp + "/admin", "http://-rebind.example:" + lp + "/admin",
                   "a '-' beginning its host name"},
                  {"http://-Rebind.example.:" + lp + "/", "http://-Rebind.example.:" + lp + "/",
                   "a '-' beginning its host name"},
                  {"http://-:" + lp + "/", "http://-:" + lp + "/", "a '-' beginning its host name"},
              };
            }),
            "");
}

// The system's resolver reads the host name "*" as no name: asked without a port it finds
// nothing, asked with one, as a proxy that resolves names asks, this machine. Where the locale
// lets curl take international names (as the window's does), a full-width or small asterisk
// becomes that name, percent-encoded too (a redirect leads to it decoded): refused as such, in
// a child process, as the locale is the whole process's.
TEST(SitemapHttp, AHostNameThatBecomesAnAsteriskIsRefusedBeforeAnyRequest) {
  std::optional<std::string> misses = testing::answer_within(60, [] {
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) return std::string("no C.UTF-8 locale");
    return misses_of_refusal([](const std::string& lp) {
      const char* why = "a '*' as its host name";
      return std::vector<RefusedHost>{
          {"http://\xEF\xBC\x8A:" + lp + "/admin", "http://\xEF\xBC\x8A:" + lp + "/admin", why},
          {"http://\xEF\xB9\xA1:" + lp + "/", "http://\xEF\xB9\xA1:" + lp + "/", why},
          {"http://%EF%BC%8A:" + lp + "/admin", "http://\xEF\xBC\x8A:" + lp + "/admin", why},
          {"http://%ef%b9%a1:" + lp + "/admin", "http://\xEF\xB9\xA1:" + lp + "/admin", why},
      };
    });
  });
  EXPECT_EQ(misses.value_or("(no answer)"), "");
}

// Where the system's locale lets curl take international names (as the window's does), a host
// name written with full-width letters is looked up in its ASCII form: refused where that form
// is one the resolve list misreads or the system reads as no name ('*'), pinned as that form
// where it is read as written ("*." the system finds with a port as without: nothing). Each row
// runs in a child process, as the locale is the whole process's.
TEST(SitemapHttp, AnInternationalNameIsCheckedAndPinnedInTheFormCurlLooksUp) {
  struct Case {
    const char* url;
    const char* outcome;
  };
  const Case cases[] = {
      {"http://\xEF\xBC\x8Brebind.example/", "refusing to fetch an invalid address (a '+' beginning its host name)"},
      {"http://a\xEF\xBC\x9A" "b.example/", "refusing to fetch an invalid address (a ':' in its host name)"},
      {"http://\xEF\xBC\xBBx\xEF\xBC\xBD/", "refusing to fetch an invalid address (a bracket in its host name)"},
      {"http://pub.example\xEF\xBC\x85.site/", "refusing to fetch an invalid address (a '%' in its host name)"},
      {"http://\xEF\xBD\x92" "ebind.example:81/", "pin rebind.example:81:93.184.216.34"},
      {"http://b\xC3\xBC" "cher.example/", "pin xn--bcher-kva.example:80:93.184.216.34"},
      {"http://a\xEF\xBC\x8C" "b.example/", "pin a,b.example:80:93.184.216.34"},
      {"http://\xEF\xBC\x8A/", "refusing to fetch an invalid address (a '*' as its host name)"},
      {"http://\xEF\xB9\xA1:8085/", "refusing to fetch an invalid address (a '*' as its host name)"},
      {"http://%EF%BC%8A:8085/admin", "refusing to fetch an invalid address (a '*' as its host name)"},
      {"http://%ef%b9%a1/", "refusing to fetch an invalid address (a '*' as its host name)"},
      {"http://\xEF\xBC\x8A./", "pin *.:80:93.184.216.34"},
  };
  for (const auto& c : cases) {
    std::optional<std::string> outcome = testing::answer_within(10, [&] {
      if (!std::setlocale(LC_CTYPE, "C.UTF-8")) return std::string("no C.UTF-8 locale");
      set_resolver([](const std::string&) { return std::vector<std::string>{"93.184.216.34"}; });
      try {
        return "pin " + destination(c.url).pin;
      } catch (const ConnectionError& e) {
        const std::string what = e.what();
        return what.substr(0, what.find("): ") + 1);
      }
    });
    EXPECT_EQ(outcome.value_or("(no answer)"), c.outcome) << c.url;
  }
}

// A name server the test holds: each lookup waits until the test lets it answer (five seconds at
// most), then gives the address; it counts the lookups.
class HeldResolver {
 public:
  explicit HeldResolver(std::string address) {
    set_resolver([gate = gate_, calls = calls_, address](const std::string&) {
      ++*calls;
      gate->wait_open_for(std::chrono::seconds(5));
      return std::vector<std::string>{address};
    });
  }
  ~HeldResolver() {
    gate_->open();
    clear_resolver();
  }
  void answer() { gate_->open(); }
  int calls() const { return *calls_; }

 private:
  std::shared_ptr<testing::Gate> gate_ = std::make_shared<testing::Gate>();
  std::shared_ptr<std::atomic<int>> calls_ = std::make_shared<std::atomic<int>>(0);
};

testing::Answer shop_page(const testing::RecordedRequest&) {
  return testing::Answer::bytes(200, "text/html", "<title>Shop</title>");
}

// Behind a proxy that resolves names, a name this machine's name server does not answer for
// within the bound is left to the proxy: each request of the fetch goes through, one lookup per
// fetch, a request outside any fetch too, and nothing waits for the lookup afterwards.
TEST(SitemapHttp, BehindAProxyANameNotAnsweredHereIsLeftToTheProxy) {
  testing::FakeService proxy;
  proxy.on("http://", shop_page);
  testing::ProxyEnv env({{"http_proxy", proxy.url()}});
  HeldResolver names("127.0.0.1");  // never lets go during the test
  Lookups fetch, next_fetch;
  for (const char* page : {"http://slow.test/a", "http://slow.test/b", "http://Slow.test/c"})
    EXPECT_EQ(get(page, page_limits(AddressKind::Public), &fetch).status, 200) << page;
  EXPECT_EQ(get("http://slow.test/d", page_limits(AddressKind::Public), &next_fetch).status, 200);
  EXPECT_EQ(get("http://slow.test/alone", page_limits(AddressKind::Public)).status, 200);
  EXPECT_EQ(names.calls(), 3);
  EXPECT_EQ(proxy.request_count(), 5u);
}

// A lookup that never ends holds up neither the next fetch nor the program's end (static
// destructors included), in a child process under an alarm.
TEST(SitemapHttp, ALookupThatNeverEndsHoldsUpNeitherTheNextFetchNorTheProgramsEnd) {
  const int status = testing::in_child([] {
    ::alarm(10);
    set_resolver([](const std::string&) {
      std::this_thread::sleep_for(std::chrono::hours(1));
      return std::vector<std::string>{};
    });
    {
      testing::FakeService proxy;
      proxy.on("http://", shop_page);
      testing::ProxyEnv env({{"http_proxy", proxy.url()}});
      for (int fetch = 0; fetch < 2; ++fetch) {
        Lookups names;
        if (get("http://stuck.test/", page_limits(AddressKind::Public), &names).status != 200) return 2;
      }
    }  // the stand-in ends first: the lookups still running are all the exit finds
    std::exit(0);
    return 0;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

// An answer that comes after the bound leaves the request that waited to the proxy, and from
// when it has come it counts for the rest of the fetch: here an address on this machine.
TEST(SitemapHttp, BehindAProxyALateAnswerCountsFromWhenItCame) {
  testing::FakeService proxy;
  proxy.on("http://late.test/", shop_page);
  testing::ProxyEnv env({{"http_proxy", proxy.url()}});
  HeldResolver names("127.0.0.1");
  Lookups fetch;
  EXPECT_EQ(get("http://late.test/first", page_limits(AddressKind::Public), &fetch).status, 200);
  names.answer();
  const auto given_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (destination("http://late.test/", &fetch).kind != AddressKind::Loopback &&
         std::chrono::steady_clock::now() < given_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_THROW(get("http://late.test/second", page_limits(AddressKind::Public), &fetch), ConnectionError);
  EXPECT_EQ(names.calls(), 1);
  EXPECT_EQ(proxy.request_count(), 1u);
}

// A direct connection, and one through a proxy that gets an address from here, waits for its
// lookup however long it takes and is pinned to its answer.
TEST(SitemapHttp, ALookupForAConnectionFromHereIsWaitedForAndPinned) {
  for (const char* via : {"", "socks5://127.0.0.1:9", "socks5:/127.0.0.1:9"}) {
    testing::ProxyEnv env({{"all_proxy", via}});
    HeldResolver names("93.184.216.34");
    std::thread later([&] {
      std::this_thread::sleep_for(std::chrono::duration<double>(PROXY_LOOKUP_SECONDS * 1.5));
      names.answer();
    });
    Destination d = destination("http://slow.test/");
    later.join();
    EXPECT_EQ(d.pin, "slow.test:80:93.184.216.34") << via;
    EXPECT_EQ(d.kind, AddressKind::Public) << via;
  }
}

// Lookups of different names run at the same time, on direct connections and behind a proxy:
// the test's name server answers each only once both are inside it.
TEST(SitemapHttp, LookupsOfDifferentNamesRunAtOnce) {
  for (const char* via : {"", "http://127.0.0.1:9"}) {
    testing::ProxyEnv env({{"all_proxy", via}});
    std::mutex mu;
    std::condition_variable cv;
    int inside = 0;
    std::map<std::string, bool> met;
    set_resolver([&](const std::string& host) {
      std::unique_lock<std::mutex> lk(mu);
      ++inside;
      cv.notify_all();
      met[host] = cv.wait_for(lk, std::chrono::seconds(3), [&] { return inside >= 2; });
      return std::vector<std::string>{"192.168.1.5"};
    });
    Lookups fetch;
    std::vector<std::thread> askers;
    std::atomic<int> private_answers{0};
    for (const char* url : {"http://a.test/", "http://b.test/"})
      askers.emplace_back([&, url] { private_answers += destination(url, &fetch).kind == AddressKind::Private; });
    for (auto& t : askers) t.join();
    clear_resolver();
    EXPECT_EQ(met, (std::map<std::string, bool>{{"a.test", true}, {"b.test", true}})) << via;
    EXPECT_EQ(private_answers.load(), 2) << via;
  }
}

}  // namespace
}  // namespace vestaloom::sitemap_http
