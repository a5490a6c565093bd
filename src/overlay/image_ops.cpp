#include "overlay/image_ops.h"

#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "overlay/work_pool.h"
#include "support/errors.h"
#include "support/pystr.h"

namespace vestaloom::overlay {

namespace {

void init_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("vestaloom") != 0) throw RuntimeError("cannot start the image library");
    // Loads from memory are keyed by buffer address; a reused buffer must never hit a stale
    // cached decode.
    vips_cache_set_max(0);
    // One worker: a decode runs top to bottom anyway, and with several workers this library
    // version can drop a loader's error (a truncated file would then pass as a picture).
    vips_concurrency_set(1);
  });
}

}  // namespace

void check_size(int width, int height, std::string_view what) {
  if (width < 1 || height < 1 ||
      static_cast<std::int64_t>(width) * height > kMaxPixels) {
    throw ValueError(std::string(what) + " " + std::to_string(width) + "x" +
                     std::to_string(height) + " is not a usable picture size");
  }
}

namespace {

// Orientation values 2..8 need the picture turned; 1, others or none leave it as stored.
bool needs_turning(const vips::VImage& img) {
  if (img.get_typeof(VIPS_META_ORIENTATION) == 0) return false;
  const int orientation = img.get_int(VIPS_META_ORIENTATION);
  return orientation >= 2 && orientation <= 8;
}

// The image library keeps one error text for the whole process, and one switch that mutes it
// while loaders sniff at the bytes: a decode holds this from its first call into the library
// until it has taken and emptied the text, so two failing at once neither mix nor lose theirs.
std::mutex& library_errors() {
  static std::mutex m;
  return m;
}

struct GFree {
  void operator()(void* p) const { g_free(p); }
};

// The picture as upright 8-bit RGB rows in one block, as the library hands them over, and
// the picture they are copied into.
struct Decoded {
  RgbImage image;
  std::size_t size = 0;
  std::unique_ptr<void, GFree> pixels;
};

// Loads are lazy: a damaged file fails here at the latest, when its pixels are read.
Decoded decode_pixels(std::string_view bytes) {
  // A truncated or damaged file is an error rather than a picture with its missing rows
  // filled in.
  auto load = [&](VipsAccess access) {
    return vips::VImage::new_from_buffer(
        bytes.data(), bytes.size(), "",
        vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR)->set("access", access));
  };
  vips::VImage img = load(VIPS_ACCESS_SEQUENTIAL);
  check_size(img.width(), img.height(), "the image");
  // Top-to-bottom decoding is much cheaper; only a turn needs the whole picture at hand.
  const bool turn = needs_turning(img);
  if (turn) img = load(VIPS_ACCESS_RANDOM);
  if (img.has_alpha()) img = img.extract_band(0, vips::VImage::option()->set("n", img.bands() - 1));
  if (img.interpretation() == VIPS_INTERPRETATION_CMYK || img.format() != VIPS_FORMAT_UCHAR ||
      img.bands() < 3)
    img = img.colourspace(VIPS_INTERPRETATION_sRGB);
  if (img.bands() == 1) img = img.bandjoin(img).bandjoin(img);
  if (img.bands() > 3) img = img.extract_band(0, vips::VImage::option()->set("n", 3));
  if (img.format() != VIPS_FORMAT_UCHAR) img = img.cast(VIPS_FORMAT_UCHAR);
  if (turn) img = img.autorot();
  // The picture is made before the library's block: the other way round measured a third
  // slower per decode.
  Decoded out{RgbImage(img.width(), img.height())};
  out.pixels.reset(img.write_to_memory(&out.size));
  return out;
}

}  // namespace

RgbImage decode_image(std::string_view bytes) {
  init_vips();
  std::unique_lock lock(library_errors());
  // Whatever an earlier call left in the text is not this picture's.
  vips_error_clear();
  Decoded d;
  try {
    d = decode_pixels(bytes);
  } catch (const vips::VError& e) {
    // The library never empties the text itself: take this decode's, then empty it. The text
    // ends in a line break, which would show as an empty line under the pin's error.
    std::string why = pystr::rstrip(e.what());
    vips_error_clear();
    lock.unlock();
    throw ValueError(why.empty() ? std::string("cannot identify image file") : "cannot identify image file: " + why);
  }
  lock.unlock();
  if (d.size != d.image.pixels.size()) throw ValueError("cannot identify image file");
  std::copy_n(static_cast<const std::uint8_t*>(d.pixels.get()), d.size, d.image.pixels.data());
  return std::move(d.image);
}

namespace {

double lanczos3(double x) {
  if (x == 0) return 1.0;
  if (x <= -3.0 || x >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// For each output position the first source index and its normalised weights.
struct Taps {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<float> weights;  // out_size * stride
  int stride = 0;
};

Taps make_taps(int in_size, double in0, double in1, int out_size) {
  const double scale = (in1 - in0) / out_size;
  const double filter_scale = std::max(scale, 1.0);
  const double support = 3.0 * filter_scale;
  Taps t;
  t.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
  t.first.resize(out_size);
  t.count.resize(out_size);
  t.weights.assign(static_cast<std::size_t>(out_size) * t.stride, 0.0f);
  for (int i = 0; i < out_size; ++i) {
    const double center = in0 + (i + 0.5) * scale;
    int lo = std::max(0, static_cast<int>(center - support + 0.5));
    int hi = std::min(in_size, static_cast<int>(center + support + 0.5));
    hi = std::min(hi, lo + t.stride);
    double total = 0;
    std::vector<double> w(static_cast<std::size_t>(std::max(0, hi - lo)));
    for (int j = lo; j < hi; ++j) {
      w[j - lo] = lanczos3((j + 0.5 - center) / filter_scale);
      total += w[j - lo];
    }
    t.first[i] = lo;
    t.count[i] = hi - lo;
    for (int j = 0; j < hi - lo; ++j)
      t.weights[static_cast<std::size_t>(i) * t.stride + j] =
          static_cast<float>(total != 0 ? w[j] / total : 0);
  }
  return t;
}

// Rounds half away from zero, like lround, then clamps to a byte (without lround's call).
std::uint8_t clamp_byte(float v) {
  if (!(v > 0)) return 0;
  if (v >= 254.5f) return 255;
  return static_cast<std::uint8_t>(static_cast<int>(static_cast<double>(v) + 0.5));
}

// One output row of the vertical pass: the weighted sum of `taps` rows of `row_len` floats,
// eight columns at a time with the sums kept in registers (plain arguments, so the compiler
// sees nothing aliased and vectorises the lanes).
void vertical_taps(const float* w, int taps, const float* rows, std::size_t row_len,
                   std::uint8_t* out) {
  constexpr std::size_t kLanes = 8;
  std::size_t i = 0;
  for (; i + kLanes <= row_len; i += kLanes) {
    float acc[kLanes] = {};
    const float* row = rows + i;
    for (int k = 0; k < taps; ++k, row += row_len)
      for (std::size_t j = 0; j < kLanes; ++j) acc[j] += w[k] * row[j];
    for (std::size_t j = 0; j < kLanes; ++j) out[i + j] = clamp_byte(acc[j]);
  }
  for (; i < row_len; ++i) {
    float acc = 0;
    const float* row = rows + i;
    for (int k = 0; k < taps; ++k, row += row_len) acc += w[k] * *row;
    out[i] = clamp_byte(acc);
  }
}

// Runs body(begin, end) over [0, n) in bands on the work pool; rows are independent.
template <class Body>
void parallel_rows(int n, Body body) {
  const int bands = std::max(1, std::min(2 * pool_size(), n / 32));
  if (bands == 1) {
    body(0, n);
    return;
  }
  run_on_pool(bands, [&](int k) {
    body(static_cast<int>(static_cast<long long>(n) * k / bands),
         static_cast<int>(static_cast<long long>(n) * (k + 1) / bands));
  });
}

}  // namespace

RgbImage resample_lanczos(const RgbImage& src, double left, double top, double right,
                          double bottom, int width, int height) {
  check_size(width, height, "the target size");
  const Taps tx = make_taps(src.width, left, right, width);
  const Taps ty = make_taps(src.height, top, bottom, height);
  const std::size_t row_len = static_cast<std::size_t>(width) * 3;
  RgbImage dst(width, height);
  // Each band of output rows resamples across just the source rows it reads and then down
  // over them: the band's rows stay in cache and no whole-picture buffer is made. The few
  // rows neighbouring bands share are resampled by both, the same way, so the result is the
  // same as one pass over all rows.
  parallel_rows(height, [&](int begin, int end) {
    int row0 = src.height, row1 = 0;
    for (int y = begin; y < end; ++y) {
      row0 = std::min(row0, ty.first[y]);
      row1 = std::max(row1, ty.first[y] + ty.count[y]);
    }
    row1 = std::max(row1, row0);
    std::unique_ptr<float[]> mid(new float[std::max<std::size_t>(1, static_cast<std::size_t>(row1 - row0) * row_len)]);
    // Each source row as floats once, rather than once for every tap that reads it.
    std::vector<float> line(static_cast<std::size_t>(src.width) * 3);
    for (int y = row0; y < row1; ++y) {
      const std::uint8_t* in = src.at(0, y);
      for (std::size_t i = 0; i < line.size(); ++i) line[i] = in[i];
      float* out = mid.get() + static_cast<std::size_t>(y - row0) * row_len;
      for (int x = 0; x < width; ++x) {
        const float* w = tx.weights.data() + static_cast<std::size_t>(x) * tx.stride;
        const float* p = line.data() + static_cast<std::size_t>(tx.first[x]) * 3;
        float r = 0, g = 0, b = 0;
        for (int k = 0, n = tx.count[x]; k < n; ++k, p += 3) {
          r += w[k] * p[0];
          g += w[k] * p[1];
          b += w[k] * p[2];
        }
        out[x * 3] = r;
        out[x * 3 + 1] = g;
        out[x * 3 + 2] = b;
      }
    }
    for (int y = begin; y < end; ++y) {
      const float* w = ty.weights.data() + static_cast<std::size_t>(y) * ty.stride;
      const float* rows = mid.get() + static_cast<std::size_t>(ty.first[y] - row0) * row_len;
      vertical_taps(w, ty.count[y], rows, row_len, dst.at(0, y));
    }
  });
  return dst;
}

RgbImage fit_to_size(RgbImage img, int width, int height) {
  check_size(width, height, "the pin size");
  if (img.width == width && img.height == height) return img;
  const double w = img.width, h = img.height;
  const double r = static_cast<double>(width) / height;
  const double q = w / h;
  double box_w = w, box_h = h;
  if (q > r) {
    box_w = r * h;
  } else if (q < r) {
    box_h = w / r;
  }
  const double left = (w - box_w) / 2, top = (h - box_h) / 2;
  return resample_lanczos(img, left, top, left + box_w, top + box_h, width, height);
}

}  // namespace vestaloom::overlay
