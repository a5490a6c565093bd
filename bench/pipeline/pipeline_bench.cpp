// Pins through the whole road against a fake Gemini and Worker that answer at once: what the
// program's own work costs per pin, set against composing the same picture alone in the same
// run (interleaved), and whether memory grows with the number of pins.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "overlay/fonts.h"
#include "overlay/overlay.h"
#include "overlay/png_writer.h"
#include "pipeline/pipeline.h"
#include "store/config.h"
#include "store/db.h"
#include "support/pyjson.h"
#include "testing/fake_service.h"
#include "testing/temp_home.h"

namespace {

using vestaloom::pyjson::Json;
using vestaloom::testing::Answer;
using Clock = std::chrono::steady_clock;

std::string photo_png() {
  vestaloom::overlay::RgbImage img(1024, 1536);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      auto* p = img.at(x, y);
      p[0] = static_cast<std::uint8_t>((x * 7 + y) & 255);
      p[1] = static_cast<std::uint8_t>((y * 3) & 255);
      p[2] = static_cast<std::uint8_t>((x ^ y) & 255);
    }
  return vestaloom::overlay::encode_png(img, 1);
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double peak_rss_mb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// Bytes the process holds from the allocator (in use, not what the allocator keeps cached).
double heap_in_use_mb() {
  const struct mallinfo2 mi = mallinfo2();
  return static_cast<double>(mi.uordblks + mi.hblkhd) / (1024.0 * 1024.0);
}

// Threads alive in the process (the fake service keeps one per connection it served).
int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key)
    if (key == "Threads:") {
      int n = 0;
      status >> n;
      return n;
    }
  return 0;
}

double rss_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

}  // namespace

// Usage: pipeline_bench [PINS]   (default 100)
int main(int argc, char** argv) {
  const int pins = argc > 1 ? std::max(10, std::atoi(argv[1])) : 100;
  vestaloom::testing::TempHome home;
  vestaloom::testing::FakeService svc;
  vestaloom::net::set_host_override("generativelanguage.googleapis.com", svc.url());
  Json meta = {{"image_prompt", "a bright kitchen"}, {"pin_title", "Pasta"}, {"pin_description", "Dinner"},
               {"alt_text", "A bowl"}, {"overlay_text", "Easy weeknight pasta"}, {"badge_text", "NEW"},
               {"cta_text", "Read more"}};
  const std::string gemini = vestaloom::pyjson::dumps(
      Json{{"candidates", {{{"content", {{"parts", {{{"text", vestaloom::pyjson::dumps(meta)}}}}}}}}}});
  const std::string png = photo_png();
  svc.on("/v1beta/models/", [&](const vestaloom::testing::RecordedRequest&) { return Answer::json(200, gemini); });
  svc.on("/worker", [&](const vestaloom::testing::RecordedRequest&) { return Answer::bytes(200, "image/png", png); });
  vestaloom::db::init_db();
  Json cfg = vestaloom::config::DEFAULT_CONFIG();
  cfg["gemini_api_key"] = "k";
  cfg["cloudflare_worker_url"] = svc.url() + "/worker";
  cfg["cloudflare_worker_secret"] = "s";

  // The composition alone: the pipeline's two calls with the texts, style and size it uses.
  const vestaloom::overlay::OverlayTexts texts = {
      {"headline", "Easy weeknight pasta"}, {"badge", "NEW"}, {"cta", "Read more"}};
  auto compose = [&] {
    auto img = vestaloom::overlay::process_pin_image(png, texts, "auto", "general", "", false, {1000, 1500});
    vestaloom::overlay::save_pin_image(img, vestaloom::pipeline::OUTPUT_DIR(), "compose_only");
  };

  std::vector<std::string> titles;
  for (int i = 0; i < pins; ++i) titles.push_back("Weeknight pasta number " + std::to_string(i));
  const auto ids = vestaloom::db::add_titles(titles);

  double compose_ms = 0, pipeline_ms = 0;
  int composed = 0;
  double rss_first = 0, rss_tenth = 0, heap_first = 0, heap_tenth = 0;
  const int block = 10;  // pins per turn; the two kinds of work take turns
  for (int done = 0; done < pins;) {
    const int n = std::min(block, pins - done);
    auto t0 = Clock::now();
    for (int i = 0; i < n / 2 + 1; ++i, ++composed) compose();
    compose_ms += ms_since(t0);
    t0 = Clock::now();
    for (int i = 0; i < n; ++i, ++done) {
      vestaloom::pipeline::generate_single_pin(ids[static_cast<std::size_t>(done)], cfg);
      if (done == 0) rss_first = peak_rss_mb(), heap_first = heap_in_use_mb();
      if (done == 9) rss_tenth = peak_rss_mb(), heap_tenth = heap_in_use_mb();
    }
    pipeline_ms += ms_since(t0);
  }
  vestaloom::net::clear_host_overrides();

  auto rows = vestaloom::db::get_all_pins();
  const auto ready = std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.status == "ready"; });
  const double per_pin = pipeline_ms / pins, per_compose = compose_ms / composed;
  std::printf("pins: %d (%ld ready)\n", pins, static_cast<long>(ready));
  std::printf("pipeline: %.1f ms/pin (%.2f pins/s); composition alone: %.1f ms/pin; ratio %.3f "
              "(target <= 1.2)\n",
              per_pin, 1000.0 / per_pin, per_compose, per_pin / per_compose);
  std::printf("peak RSS: after the first pin %.1f MB, after 10 pins %.1f MB, after %d pins %.1f MB; "
              "resident now %.1f MB, threads %d\n",
              rss_first, rss_tenth, pins, peak_rss_mb(), rss_mb(), thread_count());
  std::printf("heap in use: after the first pin %.1f MB, after 10 pins %.1f MB, after %d pins "
              "%.1f MB (the fake service keeps every request it was sent)\n",
              heap_first, heap_tenth, pins, heap_in_use_mb());
  return ready == pins ? 0 : 1;
}
