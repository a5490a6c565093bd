// Composing one pin: first against the Pillow peer on the peer's own photo, interleaved in one
// run (ms per pin, time per stage, PNG size against Pillow's optimize=True re-save of our own
// file); then time per stage for every style on a photo-like JPEG of our own.
#include <benchmark/benchmark.h>
#include <vips/vips8>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "overlay/fonts.h"
#include "overlay/image_ops.h"
#include "overlay/overlay.h"
#include "overlay/png_writer.h"
#include "peers/peer_run.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using namespace vestaloom::overlay;
using Clock = std::chrono::steady_clock;

// Smooth gradients, soft blobs and sensor-like noise, so the encoders see what they would see
// in a generated photograph rather than flat colour or pure noise.
const std::string& photo_jpeg() {
  static const std::string bytes = [] {
    VIPS_INIT("compose_bench");
    const int w = 1024, h = 1536;
    RgbImage img(w, h);
    std::mt19937 gen(42);
    std::normal_distribution<double> grain(0.0, 6.0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double fx = x / double(w), fy = y / double(h);
        double blob = std::exp(-((fx - 0.6) * (fx - 0.6) + (fy - 0.4) * (fy - 0.4)) * 12);
        double r = 90 + 100 * fx + 60 * blob + grain(gen);
        double g = 70 + 80 * fy + 40 * std::sin(fx * 9) + grain(gen);
        double b = 110 + 60 * (1 - fy) + 50 * blob * std::cos(fy * 7) + grain(gen);
        std::uint8_t* p = img.at(x, y);
        p[0] = static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
        p[1] = static_cast<std::uint8_t>(std::clamp(g, 0.0, 255.0));
        p[2] = static_cast<std::uint8_t>(std::clamp(b, 0.0, 255.0));
      }
    vips::VImage v = vips::VImage::new_from_memory(img.pixels.data(), img.pixels.size(), w, h, 3,
                                                   VIPS_FORMAT_UCHAR);
    void* buf = nullptr;
    std::size_t len = 0;
    v.write_to_buffer(".jpg[Q=90]", &buf, &len);
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
  }();
  return bytes;
}

const OverlayTexts kTexts = {{"headline", "15 Cozy Fall Dinner Ideas Your Family Will Love"},
                             {"badge", "Ready in 30 minutes"},
                             {"cta", "Get the full list"}};

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

fs::path out_dir() { return fs::temp_directory_path() / "vestaloom_compose_bench"; }

// ---- Against the peer -------------------------------------------------------------------

fs::path peers_dir() {
  if (const char* env = std::getenv("VESTALOOM_PEERS")) return env;
  return VESTALOOM_PEERS_DIR;
}

// The peer's "pillow compose: 1290.7 ms/pin, png 539324 bytes": its ms per pin, or why not.
vestaloom::bench::PeerRun peer_ms_per_pin(const fs::path& dir, int pins) {
  using vestaloom::bench::shell_word;
  const std::string peer = (peers_dir() / "pillow_compose.py").string();
  return vestaloom::bench::run_python(shell_word(peer) + " " + std::to_string(pins) + " " + shell_word(dir.string()),
                                      "compose: ");
}

void say_peer_did_not_run(const std::string& why) {
  std::printf("peer: pillow_compose.py did not run, so there is no figure against it: %s (it needs python3-pil "
              "and fonts-dejavu-core; VESTALOOM_PEERS names its folder)\n\n",
              why.c_str());
}

struct Stages {
  double decode = 0, overlay = 0, fit = 0, watermark = 0, encode = 0, write = 0;
  double total() const { return decode + overlay + fit + watermark + encode + write; }
};

// The steps of the pipeline's two calls, one by one, to see where the time goes.
Stages compose_by_stage(const std::string& bytes, const fs::path& target) {
  const std::string font = _bundled_font_path();
  Stages s;
  auto t0 = Clock::now();
  RgbImage img = decode_image(bytes);
  s.decode = ms_since(t0);
  t0 = Clock::now();
  img = draw_style(std::move(img), kTexts, "auto", "food", font);
  s.overlay = ms_since(t0);
  t0 = Clock::now();
  img = fit_to_size(std::move(img), 1000, 1500);
  s.fit = ms_since(t0);
  t0 = Clock::now();
  img = add_watermark(std::move(img), "vestaloom.example", font);
  s.watermark = ms_since(t0);
  t0 = Clock::now();
  const std::string png = encode_png(img, kPinPngLevel, kPinPngAlternateLevel);
  s.encode = ms_since(t0);
  t0 = Clock::now();
  vestaloom::files::atomic_write(target, png);
  s.write = ms_since(t0);
  return s;
}

// The pipeline's own two calls; returns ms per pin.
double compose_pins(const std::string& bytes, int pins) {
  const auto t0 = Clock::now();
  for (int i = 0; i < pins; ++i) {
    RgbImage img = process_pin_image(bytes, kTexts, "auto", "food", "vestaloom.example", true,
                                     {1000, 1500}, _bundled_font_path());
    benchmark::DoNotOptimize(save_pin_image(img, out_dir(), "peer_photo"));
  }
  return ms_since(t0) / pins;
}

void against_peer(int rounds, int pins) {
  const fs::path dir = out_dir() / "peer";
  fs::create_directories(dir);
  if (const auto warm = peer_ms_per_pin(dir, 1); !warm.figure) return say_peer_did_not_run(warm.why_not);
  const std::string photo = vestaloom::files::read_file(dir / "photo.jpg", vestaloom::files::PICKED_FILE_LIMIT);
  compose_pins(photo, 1);  // warm: fonts, the image library, the pool
  std::vector<double> ratios;
  Stages sum;
  for (int r = 0; r < rounds; ++r) {
    const auto peer_run = peer_ms_per_pin(dir, pins);
    if (!peer_run.figure) return say_peer_did_not_run(peer_run.why_not);
    const double peer = *peer_run.figure;
    const double ours = compose_pins(photo, pins);
    const Stages s = compose_by_stage(photo, out_dir() / "peer_photo_stages.png");
    sum.decode += s.decode / rounds;
    sum.overlay += s.overlay / rounds;
    sum.fit += s.fit / rounds;
    sum.watermark += s.watermark / rounds;
    sum.encode += s.encode / rounds;
    sum.write += s.write / rounds;
    ratios.push_back(ours / peer);
    std::printf("round %d: ours %.1f ms/pin, peer %.1f ms/pin, ratio %.3f (target <= 0.125)\n",
                r + 1, ours, peer, ours / peer);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("median ratio %.3f\n", ratios[ratios.size() / 2]);
  std::printf("stages (ms, mean): decode %.1f  overlay %.1f  fit %.1f  watermark %.1f  "
              "encode %.1f  write+fsync %.1f  = %.1f\n",
              sum.decode, sum.overlay, sum.fit, sum.watermark, sum.encode, sum.write, sum.total());

  const fs::path ours = out_dir() / "peer_photo.png";
  using vestaloom::bench::shell_word;
  const std::string resave =
      "import os, sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], optimize=True); "
      "print('size:', os.path.getsize(sys.argv[2]))";
  const auto resaved = vestaloom::bench::run_python("-c " + shell_word(resave) + " " + shell_word(ours.string()) +
                                                        " " + shell_word((dir / "ours_resaved.png").string()),
                                                    "size: ");
  const auto our_size = fs::file_size(ours);
  if (!resaved.figure) {
    std::printf("png: ours %ju bytes; Pillow's re-save of it did not run, so no ratio: %s\n\n",
                static_cast<std::uintmax_t>(our_size), resaved.why_not.c_str());
    return;
  }
  std::printf("png: ours %ju bytes, Pillow optimize=True re-save of it %.0f bytes, ratio %.4f "
              "(target <= 1)\n\n",
              static_cast<std::uintmax_t>(our_size), *resaved.figure, static_cast<double>(our_size) / *resaved.figure);
}

// ---- Every style ------------------------------------------------------------------------

void BM_ComposePin(benchmark::State& state, const std::string& style) {
  const std::string& jpeg = photo_jpeg();
  const std::string font = _bundled_font_path();
  Stages sum;
  double bytes = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    RgbImage img = decode_image(jpeg);
    sum.decode += ms_since(t0);
    t0 = Clock::now();
    img = draw_style(std::move(img), kTexts, style, "general", font);
    sum.overlay += ms_since(t0);
    t0 = Clock::now();
    img = fit_to_size(std::move(img), 1000, 1500);
    sum.fit += ms_since(t0);
    t0 = Clock::now();
    img = add_watermark(std::move(img), "vestaloom.example", font);
    sum.watermark += ms_since(t0);
    t0 = Clock::now();
    std::string path = save_pin_image(img, out_dir(), "bench_" + style);
    sum.encode += ms_since(t0);
    bytes = static_cast<double>(fs::file_size(path));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["decode_ms"] = sum.decode / n;
  state.counters["overlay_ms"] = sum.overlay / n;
  state.counters["fit_ms"] = sum.fit / n;
  state.counters["wm_ms"] = sum.watermark / n;
  state.counters["save_ms"] = sum.encode / n;
  state.counters["png_bytes"] = bytes;
}

void register_all() {
  for (const auto& [key, func] : STYLE_FUNCS)
    benchmark::RegisterBenchmark(("compose/" + key).c_str(), BM_ComposePin, key)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
}

}  // namespace

// --no_peer skips the comparison with the peer; --peer_rounds=N (default 5).
int main(int argc, char** argv) {
  bool peer = true;
  int rounds = 5;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no_peer") == 0) peer = false;
    else if (std::strncmp(argv[i], "--peer_rounds=", 14) == 0) rounds = std::max(1, std::atoi(argv[i] + 14));
    else rest.push_back(argv[i]);
  }
  int rest_argc = static_cast<int>(rest.size());
  if (peer) against_peer(rounds, 3);
  register_all();
  benchmark::Initialize(&rest_argc, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
