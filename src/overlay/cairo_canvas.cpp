#include "overlay/cairo_canvas.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "overlay/work_pool.h"
#include "support/errors.h"

namespace vestaloom::overlay {

// Picture coordinates name pixel centres, as in the classic raster libraries: a box from x0
// to x1 covers pixels x0..x1 inclusive, so in Cairo's pixel-edge space it runs x0 .. x1 + 1,
// and a point (x, y) sits at (x + 0.5, y + 0.5).
namespace {
constexpr double kHalf = 0.5;
}

namespace {

// Converting a whole picture is a few milliseconds of plain copying, split over the pool.
template <class Body>
void by_rows(int rows, Body body) {
  const int bands = std::max(1, std::min(pool_size(), rows / 64));
  run_on_pool(bands, [&](int k) {
    const int y0 = static_cast<int>(static_cast<long long>(rows) * k / bands);
    const int y1 = static_cast<int>(static_cast<long long>(rows) * (k + 1) / bands);
    for (int y = y0; y < y1; ++y) body(y);
  });
}

}  // namespace

CairoCanvas::CairoCanvas(const RgbImage& img, int row0, int row1)
    : width_(img.width), height_(img.height) {
  row0_ = std::clamp(row0, 0, height_);
  rows_ = std::clamp(row1 < 0 ? height_ : row1, row0_, height_) - row0_;
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, std::max(rows_, 1));
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface_);
    throw RuntimeError("cannot create a drawing surface");
  }
  cairo_surface_flush(surface_);
  unsigned char* data = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  by_rows(rows_, [&](int y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    const std::uint8_t* src = img.at(0, row0_ + y);
    for (int x = 0; x < width_; ++x, src += 3)
      row[x] = (std::uint32_t{src[0]} << 16) | (std::uint32_t{src[1]} << 8) | src[2];
  });
  cairo_surface_mark_dirty(surface_);
  cr_ = cairo_create(surface_);
  cairo_translate(cr_, 0, -row0_);
}

CairoCanvas::~CairoCanvas() {
  cairo_destroy(cr_);
  cairo_surface_destroy(surface_);
}

void CairoCanvas::paint_back(RgbImage& img) {
  if (img.width != width_ || img.height != height_)
    throw RuntimeError("the drawing surface does not match the picture");
  cairo_surface_flush(surface_);
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  by_rows(rows_, [&](int y) {
    auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    std::uint8_t* dst = img.at(0, row0_ + y);
    for (int x = 0; x < width_; ++x, dst += 3) {
      dst[0] = static_cast<std::uint8_t>(row[x] >> 16);
      dst[1] = static_cast<std::uint8_t>(row[x] >> 8);
      dst[2] = static_cast<std::uint8_t>(row[x]);
    }
  });
}

void CairoCanvas::set_color(Rgba c) {
  cairo_set_source_rgba(cr_, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

void CairoCanvas::rectangle(const Box& b, Rgba fill) {
  if (b.x1 < b.x0 || b.y1 < b.y0) return;
  cairo_rectangle(cr_, b.x0, b.y0, b.x1 - b.x0 + 1, b.y1 - b.y0 + 1);
  set_color(fill);
  cairo_fill(cr_);
}

void CairoCanvas::rounded_rectangle(const Box& b, double radius, Rgba fill) {
  if (b.x1 < b.x0 || b.y1 < b.y0) return;
  double x0 = b.x0, y0 = b.y0, x1 = b.x1 + 1, y1 = b.y1 + 1;
  double r = std::clamp(radius, 0.0, std::min(x1 - x0, y1 - y0) / 2);
  constexpr double pi = std::numbers::pi;
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, x1 - r, y0 + r, r, -pi / 2, 0);
  cairo_arc(cr_, x1 - r, y1 - r, r, 0, pi / 2);
  cairo_arc(cr_, x0 + r, y1 - r, r, pi / 2, pi);
  cairo_arc(cr_, x0 + r, y0 + r, r, pi, 3 * pi / 2);
  cairo_close_path(cr_);
  set_color(fill);
  cairo_fill(cr_);
}

void CairoCanvas::ellipse(const Box& b, Rgba fill) {
  if (b.x1 < b.x0 || b.y1 < b.y0) return;
  double rx = (b.x1 - b.x0 + 1) / 2, ry = (b.y1 - b.y0 + 1) / 2;
  cairo_save(cr_);
  cairo_translate(cr_, b.x0 + rx, b.y0 + ry);
  cairo_scale(cr_, rx, ry);
  cairo_new_path(cr_);
  cairo_arc(cr_, 0, 0, 1, 0, 2 * std::numbers::pi);
  cairo_restore(cr_);
  set_color(fill);
  cairo_fill(cr_);
}

void CairoCanvas::polygon(const std::vector<Point>& points, Rgba fill) {
  if (points.size() < 2) return;
  cairo_new_path(cr_);
  cairo_move_to(cr_, points[0].x + kHalf, points[0].y + kHalf);
  for (std::size_t i = 1; i < points.size(); ++i)
    cairo_line_to(cr_, points[i].x + kHalf, points[i].y + kHalf);
  cairo_close_path(cr_);
  set_color(fill);
  cairo_fill(cr_);
}

void CairoCanvas::line(Point a, Point b, double width, Rgba color) {
  cairo_new_path(cr_);
  cairo_move_to(cr_, a.x + kHalf, a.y + kHalf);
  cairo_line_to(cr_, b.x + kHalf, b.y + kHalf);
  cairo_set_line_width(cr_, width);
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
  set_color(color);
  cairo_stroke(cr_);
}

namespace {

class CairoSink : public GlyphSink {
 public:
  explicit CairoSink(cairo_t* cr) : cr_(cr) {}
  void move_to(double x, double y) override { cairo_move_to(cr_, x, y); }
  void line_to(double x, double y) override { cairo_line_to(cr_, x, y); }
  void curve_to(double x1, double y1, double x2, double y2, double x3, double y3) override {
    cairo_curve_to(cr_, x1, y1, x2, y2, x3, y3);
  }
  void close() override { cairo_close_path(cr_); }

 private:
  cairo_t* cr_;
};

}  // namespace

void CairoCanvas::text(Point top_left, const Font& font, std::string_view text, Rgba fill,
                       double stroke_width, Rgba stroke) {
  cairo_new_path(cr_);
  CairoSink sink(cr_);
  font.outline(text, top_left.x, top_left.y + font.ascender(), sink);
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
  if (stroke_width > 0) {
    // The stroke is centred on the glyph edge, so twice the width reaches w pixels outward.
    cairo_set_line_width(cr_, 2 * stroke_width);
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
    set_color(stroke);
    cairo_stroke_preserve(cr_);
  }
  set_color(fill);
  cairo_fill(cr_);
}

void CairoCanvas::begin_layer() { cairo_push_group(cr_); }

void CairoCanvas::end_layer() {
  cairo_pop_group_to_source(cr_);
  cairo_paint(cr_);
}

}  // namespace vestaloom::overlay
