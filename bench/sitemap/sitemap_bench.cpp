// Sitemap fetch of 2,000 pages from a loopback site whose every page answers after 50 ms.
// Eight fetchers need 12.5 s at best; the run should stay within 10% of that, and the process's
// resident memory should stay flat while the titles come in.
// And 500 of those pages on one host name through a stand-in HTTP proxy, once with a name server
// that answers at once and once with one that never answers: the second should take at most the
// bound on a lookup behind a proxy more than the first.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include "testing/gate.h"
#include "titles/sitemap_fetch.h"
#include "titles/sitemap_http.h"

namespace {

constexpr int kPages = 2000;
constexpr auto kPageDelay = std::chrono::milliseconds(50);

double rss_mb() {
  std::ifstream f("/proc/self/status");
  std::string key;
  while (f >> key) {
    if (key == "VmRSS:") {
      double kb = 0;
      f >> kb;
      return kb / 1024.0;
    }
    f.ignore(1 << 12, '\n');
  }
  return 0;
}

// Serves the sitemap and its pages at base, a loopback address, or through a proxy: then base
// names the host the sitemap is on and the site answers the proxy's requests for it.
class Site {
 public:
  explicit Site(int pages = kPages, std::string proxied_host = "") : pages_(pages) {
    // Enough server threads that the site never becomes the bottleneck.
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    const std::string prefix = proxied_host.empty() ? "" : "http://" + proxied_host;
    server_.Get(prefix + "/sitemap.xml", [this](const httplib::Request&, httplib::Response& res) {
      std::string body = "<?xml version=\"1.0\"?><urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">";
      for (int i = 0; i < pages_; ++i) body += "<url><loc>" + base_ + "/post/recipe-number-" + std::to_string(i) + "</loc></url>";
      body += "</urlset>";
      res.set_content(body, "application/xml");
    });
    server_.Get(prefix + R"(/post/.*)", [](const httplib::Request& req, httplib::Response& res) {
      std::this_thread::sleep_for(kPageDelay);
      res.set_content("<html><head><title>  Page " + req.path + " &amp; more</title></head><body>" +
                          std::string(20000, 'x') + "</body></html>",
                      // Not a text type: the server library would compress every page on the fly
                      // (curl asks for it), which costs the site, not the fetcher, 10 ms a page.
                      "application/octet-stream");
    });
    // The library listens with a backlog of 5; eight fetchers connecting at once overflow it and
    // a dropped SYN costs a one-second retry, so the listening socket gets a real backlog.
    int listen_fd = -1;
    server_.set_socket_options([&listen_fd](socket_t fd) {
      int yes = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      if (listen_fd < 0) listen_fd = fd;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    ::listen(listen_fd, 128);
    address_ = "http://127.0.0.1:" + std::to_string(port_);
    base_ = proxied_host.empty() ? address_ : prefix;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Site() {
    server_.stop();
    thread_.join();
  }
  const std::string& base() const { return base_; }
  const std::string& address() const { return address_; }

 private:
  int pages_;
  httplib::Server server_;
  int port_ = 0;
  std::string address_, base_;
  std::thread thread_;
};

void BM_SitemapFetch2000Pages(benchmark::State& state) {
  Site site;
  for (auto _ : state) {
    double rss_start = rss_mb();
    double rss_quarter = 0, rss_end = 0;
    auto t0 = std::chrono::steady_clock::now();
    auto result = vestaloom::sitemap_fetch::run_sitemap_fetch(
        site.base() + "/sitemap.xml", vestaloom::sitemap_fetch::MAX_PAGES_LIMIT, [&](const std::string& s) {
          if (s.rfind("Fetched titles 500/", 0) == 0) rss_quarter = rss_mb();
          if (s.rfind("Fetched titles 2000/", 0) == 0) rss_end = rss_mb();
        });
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (result.ordered.size() != static_cast<std::size_t>(kPages)) state.SkipWithError("not every page was fetched");
    state.counters["seconds"] = secs;
    state.counters["vs_12.5s_best"] = secs / 12.5;
    state.counters["rss_start_MB"] = rss_start;
    state.counters["rss_at_500_MB"] = rss_quarter;
    state.counters["rss_at_2000_MB"] = rss_end;
  }
}
BENCHMARK(BM_SitemapFetch2000Pages)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

constexpr int kProxiedPages = 500;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double seconds_of_proxied_fetch(const Site& site) {
  auto t0 = std::chrono::steady_clock::now();
  auto result = vestaloom::sitemap_fetch::run_sitemap_fetch(site.base() + "/sitemap.xml", kProxiedPages,
                                                            [](const std::string&) {});
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return result.ordered.size() == static_cast<std::size_t>(kProxiedPages) ? secs : -1;
}

void BM_SitemapFetchThroughAProxyWithASilentNameServer(benchmark::State& state) {
  namespace http = vestaloom::sitemap_http;
  Site site(kProxiedPages, "shop.example");
  ::setenv("http_proxy", site.address().c_str(), 1);
  auto silence = std::make_shared<vestaloom::testing::Gate>();
  // Runs of the two kinds take turns, and the medians are compared: one fetch of 500 pages
  // varies by a few hundredths of a second from run to run.
  constexpr int kRounds = 3;
  for (auto _ : state) {
    std::vector<double> answering, silent;
    for (int round = 0; round < kRounds; ++round) {
      http::set_resolver([](const std::string&) { return std::vector<std::string>{"93.184.216.34"}; });
      answering.push_back(seconds_of_proxied_fetch(site));
      // Lets go only when the benchmark ends: each lookup's own thread waits until then.
      http::set_resolver([silence](const std::string&) {
        silence->wait_open();
        return std::vector<std::string>{};
      });
      silent.push_back(seconds_of_proxied_fetch(site));
    }
    const double fast = median(answering), slow = median(silent);
    if (*std::min_element(answering.begin(), answering.end()) < 0 || *std::min_element(silent.begin(), silent.end()) < 0)
      state.SkipWithError("not every page was fetched");
    state.counters["seconds_answering"] = fast;
    state.counters["seconds_silent"] = slow;
    state.counters["extra_seconds"] = slow - fast;
    state.counters["extra_vs_bound"] = (slow - fast) / http::PROXY_LOOKUP_SECONDS;
  }
  http::clear_resolver();
  silence->open();
  ::unsetenv("http_proxy");
}
BENCHMARK(BM_SitemapFetchThroughAProxyWithASilentNameServer)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
