#include "overlay/styles.h"

#include <algorithm>

#include "overlay/decorations.h"
#include "overlay/fonts.h"
#include "support/errors.h"
#include "support/pystr.h"

namespace vestaloom::overlay {

namespace {

// A pixel length times a factor, truncated toward zero (45 * 1.4 gives 62, as in double).
int trunc_mul(double v, double factor) { return static_cast<int>(v * factor); }

int floordiv(int a, int b) {
  int q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

std::string upper_headline(const OverlayTexts& texts) {
  auto it = texts.find("headline");
  if (it == texts.end()) throw KeyError("'headline'");
  if (!it->second) throw TypeError("'NoneType' object has no attribute 'upper'");
  return pystr::upper(*it->second);
}

// A tolerant read: missing or null is empty; surrounding white space trimmed.
std::string optional_text(const OverlayTexts& texts, const char* key) {
  auto it = texts.find(key);
  if (it == texts.end() || !it->second) return "";
  return pystr::strip(*it->second);
}

}  // namespace

void _style_dark_minimal(Canvas& draw, const OverlayTexts& texts, const std::string& font_path,
                         Rgb /*accent*/) {
  const int W = draw.width(), H = draw.height();
  const int margin = trunc_mul(W, 0.06);
  const int max_w = W - 2 * margin;
  const int start_size = std::max(36, trunc_mul(W, 0.1));
  auto [font, lines, size] =
      _fit_font_and_wrap(draw, upper_headline(texts), font_path, max_w, start_size);
  const int line_h = trunc_mul(size, 1.2);
  const int block_h = line_h * static_cast<int>(lines.size()) + margin;
  const int band_top = trunc_mul(H, 0.3) - floordiv(block_h, 2);
  const Box band{static_cast<double>(trunc_mul(W, 0.08)), static_cast<double>(band_top),
                 static_cast<double>(trunc_mul(W, 0.92)), static_cast<double>(band_top + block_h)};

  draw.begin_layer();
  draw.rounded_rectangle(band, trunc_mul(W, 0.02), {0, 0, 0, 145});
  draw.end_layer();

  _dashed_rect(draw, band, kWhite, std::max(2, size / 20));
  double y = band_top + margin / 2;
  for (const std::string& line : lines) {
    double w = draw.text_width(*font, line);
    draw.text({(W - w) / 2, y}, *font, line, kWhite, std::max(1, size / 24), kBlack);
    y += line_h;
  }
}

void _style_bold_banner(Canvas& draw, const OverlayTexts& texts, const std::string& font_path,
                        Rgb accent) {
  const int W = draw.width();
  const int margin = trunc_mul(W, 0.06);
  const int max_w = W - 2 * margin;
  const int start_size = std::max(36, trunc_mul(W, 0.11));
  auto [font, lines, size] =
      _fit_font_and_wrap(draw, upper_headline(texts), font_path, max_w, start_size);
  const int line_h = trunc_mul(size, 1.18);
  const int block_h = line_h * static_cast<int>(lines.size()) + margin;
  const int band_top = margin / 2;
  const Rgba ink = with_alpha(accent);

  draw.rectangle({0, static_cast<double>(band_top), static_cast<double>(W),
                  static_cast<double>(band_top + block_h)},
                 ink);
  double y = band_top + margin / 2;
  for (const std::string& line : lines) {
    double w = draw.text_width(*font, line);
    draw.text({(W - w) / 2, y}, *font, line, kWhite);
    y += line_h;
  }

  const std::string badge = pystr::upper(single_line(optional_text(texts, "badge")));
  if (badge.empty()) return;
  auto [bfont, bsize] = _fit_single_line(draw, badge, font_path, max_w * 0.7, trunc_mul(size, 0.4));
  const int pad_x = trunc_mul(bsize, 0.9);
  const int pad_y = trunc_mul(bsize, 0.5);
  const double bw = draw.text_width(*bfont, badge);
  const double pill_w = bw + 2 * pad_x;
  const double pill_h = bsize + 2 * pad_y;
  const double x0 = (W - pill_w) / 2;
  const double y0 = (band_top + block_h) - pill_h / 2;
  draw.rounded_rectangle({x0, y0, x0 + pill_w, y0 + pill_h}, pill_h / 2, kWhite);
  draw.text({x0 + pad_x, y0 + pad_y * 0.6}, *bfont, badge, ink);
}

void _style_sticker_lifestyle(Canvas& draw, const OverlayTexts& texts,
                              const std::string& font_path, Rgb accent) {
  const int W = draw.width(), H = draw.height();
  const int margin = trunc_mul(W, 0.08);
  const int max_w = W - 2 * margin;
  const int start_size = std::max(34, trunc_mul(W, 0.095));
  const Rgba ink = with_alpha(accent);
  auto [font, lines, size] =
      _fit_font_and_wrap(draw, upper_headline(texts), font_path, max_w, start_size);
  const int line_h = trunc_mul(size, 1.15);

  const std::string sub = pystr::upper(single_line(optional_text(texts, "badge")));
  const double sub_w = max_w * 0.85;
  FontPtr sfont;
  int ssize = 0;
  std::vector<std::string> slines;
  if (!sub.empty()) {
    auto fit = _fit_single_line(draw, sub, font_path, sub_w, trunc_mul(size, 0.4), 14);
    sfont = fit.font;
    ssize = fit.size;
    slines = _wrap_text(draw, sub, *sfont, sub_w);
  }

  double y = trunc_mul(H, 0.08);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    double w = draw.text_width(*font, lines[i]);
    double x = (W - w) / 2;
    draw.text({x, y}, *font, lines[i], ink, std::max(3, size / 12), kWhite);
    if (i == 0) {
      _sparkle(draw, x - size * 0.35, y - size * 0.1, size * 0.5, ink);
      _sparkle(draw, x + w + size * 0.35, y + size * 0.6, size * 0.35, ink);
    }
    y += line_h;
  }
  for (const std::string& line : slines) {
    double w = draw.text_width(*sfont, line);
    draw.text({(W - w) / 2, y}, *sfont, line, kWhite, std::max(2, ssize / 10), ink);
    y += trunc_mul(ssize, 1.2);
  }
}

void _style_cream_diner(Canvas& draw, const OverlayTexts& texts, const std::string& font_path,
                        Rgb accent) {
  const int W = draw.width(), H = draw.height();
  const int margin = trunc_mul(W, 0.07);
  const int max_w = W - 2 * margin;
  const int start_size = std::max(34, trunc_mul(W, 0.1));
  const Rgba ink = with_alpha(accent);
  const Rgba dark{30, 30, 35, 255};
  auto [font, lines, size] =
      _fit_font_and_wrap(draw, upper_headline(texts), font_path, max_w, start_size);
  const int n = static_cast<int>(lines.size());
  const int line_h = trunc_mul(size, 1.22);
  const int block_h = line_h * n + trunc_mul(margin, 1.6);
  const int band_top = trunc_mul(H, 0.05);
  const int card_right = trunc_mul(W, 0.96);
  draw.rounded_rectangle({static_cast<double>(trunc_mul(W, 0.04)), static_cast<double>(band_top),
                          static_cast<double>(card_right), static_cast<double>(band_top + block_h)},
                         trunc_mul(W, 0.03), {250, 246, 238, 235});

  double y = band_top + trunc_mul(margin, 0.8);
  for (int i = 0; i < n; ++i) {
    const std::string& line = lines[i];
    double w = draw.text_width(*font, line);
    double x = (W - w) / 2;
    const bool accent_line = i == 1 % n;
    draw.text({x, y}, *font, line, accent_line ? ink : dark);
    if (accent_line) {
      double uy = y + line_h - trunc_mul(size, 0.12);
      draw.line({x + w * 0.08, uy}, {x + w * 0.92, uy}, std::max(3, size / 14), ink);
    }
    y += line_h;
  }

  // The size is chosen for the badge as typed, then the upper-cased text is wrapped at it, so
  // a badge that grows when upper-cased takes more lines rather than a smaller size.
  const std::string typed_badge = single_line(optional_text(texts, "badge"));
  if (!typed_badge.empty()) {
    const int r = trunc_mul(W, 0.13);
    const double target_w = r * 1.5;
    auto [bfont, bsize] =
        _fit_single_line(draw, typed_badge, font_path, target_w, trunc_mul(size, 0.32));
    std::vector<std::string> blines =
        _wrap_text(draw, pystr::upper(typed_badge), *bfont, target_w);
    double cx = card_right - r * 0.55;
    double cy = band_top + r * 0.55;
    cy = std::max(cy, static_cast<double>(r + trunc_mul(H, 0.015)));
    cx = std::min(cx, static_cast<double>(W - r - trunc_mul(W, 0.02)));
    draw.ellipse({cx - r, cy - r, cx + r, cy + r}, ink);
    double by = cy - (static_cast<double>(blines.size()) * bsize * 1.15) / 2;
    for (const std::string& line : blines) {
      double w = draw.text_width(*bfont, line);
      draw.text({cx - w / 2, by}, *bfont, line, kWhite);
      by += bsize * 1.15;
    }
  }

  // A call to action of only white space counts as missing.
  std::string cta = single_line(optional_text(texts, "cta"));
  if (cta.empty()) cta = "Get the Recipe \u2192";
  cta = pystr::upper(cta);
  auto [cfont, csize] = _fit_single_line(draw, cta, font_path, W * 0.7, trunc_mul(W, 0.055));
  const double cw = draw.text_width(*cfont, cta);
  const int pad_x = trunc_mul(csize, 0.9);
  const int pad_y = trunc_mul(csize, 0.55);
  const double banner_w = cw + 2 * pad_x;
  const double banner_h = csize + 2 * pad_y;
  const double bx0 = (W - banner_w) / 2;
  const double by0 = H - banner_h - trunc_mul(H, 0.025);
  draw.rounded_rectangle({bx0, by0, bx0 + banner_w, by0 + banner_h}, banner_h / 2, ink);
  draw.text({bx0 + pad_x, by0 + pad_y * 0.55}, *cfont, cta, kWhite);
}

void _style_brush_top(Canvas& draw, const OverlayTexts& texts, const std::string& font_path,
                      Rgb accent) {
  const int W = draw.width(), H = draw.height();
  const int margin = trunc_mul(W, 0.07);
  const int max_w = W - 2 * margin;
  const int start_size = std::max(32, trunc_mul(W, 0.095));
  const std::string headline = upper_headline(texts);
  auto [font, lines, size] = _fit_font_and_wrap(draw, headline, font_path, max_w, start_size);
  const int line_h = trunc_mul(size, 1.2);
  const int band_top = trunc_mul(H, 0.03);
  const int block_h = line_h * static_cast<int>(lines.size()) + trunc_mul(margin, 1.4);
  const int band_bottom = band_top + block_h;
  const Rgba ink = with_alpha(accent);
  const Rgba dark{35, 25, 20, 255};

  // Seeded by the headline as typed, so one headline always tears the same way.
  const int seed = static_cast<int>(pystr::length(*texts.at("headline")));
  draw.polygon(_jagged_band(W, band_top, band_bottom, trunc_mul(W, 0.012), seed),
               {250, 248, 244, 255});
  double y = band_top + trunc_mul(margin, 0.7);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    double w = draw.text_width(*font, lines[i]);
    draw.text({(W - w) / 2, y}, *font, lines[i], i % 2 == 1 ? ink : dark);
    y += line_h;
  }
  _sparkle(draw, band_top + size * 0.3, band_top + size * 0.3, size * 0.4, ink);
  _sparkle(draw, W - band_top - size * 0.3, band_bottom - size * 0.3, size * 0.35, ink);

  const std::string cta = single_line(optional_text(texts, "cta"));
  if (cta.empty()) return;
  auto [sfont, ssize] = _fit_single_line(draw, cta, font_path, W * 0.8, trunc_mul(W, 0.045));
  const double sw = draw.text_width(*sfont, cta);
  const int pad_x = trunc_mul(ssize, 0.8);
  const int pad_y = trunc_mul(ssize, 0.5);
  const double strip_w = sw + 2 * pad_x;
  const double strip_h = ssize + 2 * pad_y;
  const double sx0 = (W - strip_w) / 2;
  const double sy0 = H - strip_h - trunc_mul(H, 0.02);
  draw.rounded_rectangle({sx0, sy0, sx0 + strip_w, sy0 + strip_h}, strip_h * 0.25, ink);
  draw.text({sx0 + pad_x, sy0 + pad_y * 0.6}, *sfont, cta, kWhite);
}

void _style_plain(Canvas&, const OverlayTexts&, const std::string&, Rgb) {}

}  // namespace vestaloom::overlay
