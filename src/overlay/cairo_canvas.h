// The real drawing surface: Cairo painting onto a copy of an RGB picture, anti-aliased, with
// translucent colours blended over what lies beneath.
#pragma once

#include "overlay/canvas.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace vestaloom::overlay {

class CairoCanvas : public Canvas {
 public:
  // Draws on rows [row0, row1) of the picture only (row1 < 0: to the bottom), in the
  // picture's own coordinates; what falls outside those rows is cut off.
  explicit CairoCanvas(const RgbImage& img, int row0 = 0, int row1 = -1);
  ~CairoCanvas() override;
  CairoCanvas(const CairoCanvas&) = delete;
  CairoCanvas& operator=(const CairoCanvas&) = delete;

  // Writes the drawn rows back into the picture the canvas was made from (same size).
  void paint_back(RgbImage& img);

  int width() const override { return width_; }
  int height() const override { return height_; }
  void rectangle(const Box& box, Rgba fill) override;
  void rounded_rectangle(const Box& box, double radius, Rgba fill) override;
  void ellipse(const Box& box, Rgba fill) override;
  void polygon(const std::vector<Point>& points, Rgba fill) override;
  void line(Point a, Point b, double width, Rgba color) override;
  void text(Point top_left, const Font& font, std::string_view text, Rgba fill,
            double stroke_width, Rgba stroke) override;
  void begin_layer() override;
  void end_layer() override;

 private:
  void set_color(Rgba c);
  int width_, height_, row0_, rows_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
};

}  // namespace vestaloom::overlay
