#include "overlay/overlay.h"

#include <algorithm>
#include <system_error>

#include "overlay/cairo_canvas.h"
#include "overlay/fonts.h"
#include "overlay/image_ops.h"
#include "overlay/png_writer.h"
#include "support/errors.h"
#include "support/files.h"

namespace vestaloom::overlay {

namespace fs = std::filesystem;

const Labels NICHE_LABELS = {
    {"general", "General / Any niche"},  {"food", "Food & Recipes"},
    {"home_lifestyle", "Home & Lifestyle"}, {"beauty", "Beauty & Skincare"},
    {"diy_crafts", "DIY & Crafts"},      {"fashion", "Fashion & Style"},
};

const Labels STYLE_LABELS = {
    {"auto", "Auto (match niche)"},
    {"bold_banner", "Bold Color Banner"},
    {"cream_diner", "Cream Diner Badge"},
    {"dark_minimal", "Dark Minimal Box (classic)"},
    {"sticker_lifestyle", "Sticker Lifestyle"},
    {"brush_top", "Torn-Paper Brush Banner"},
    {"plain", "No Overlay (Plain Image)"},
};

const std::vector<std::pair<std::string, std::string>> NICHE_DEFAULT_STYLE = {
    {"general", "dark_minimal"},       {"food", "cream_diner"},
    {"home_lifestyle", "sticker_lifestyle"}, {"beauty", "bold_banner"},
    {"diy_crafts", "brush_top"},       {"fashion", "plain"},
};

const std::vector<std::pair<std::string, std::string>> NICHE_DEFAULT_ACCENT = {
    {"general", "navy"}, {"food", "green"},     {"home_lifestyle", "brown"},
    {"beauty", "pink"},  {"diy_crafts", "teal"}, {"fashion", "black"},
};

const std::vector<std::pair<std::string, Rgb>> ACCENT_PALETTE = {
    {"green", {36, 140, 79}},  {"navy", {23, 42, 77}},   {"brown", {94, 64, 44}},
    {"teal", {18, 116, 116}}, {"pink", {196, 80, 120}}, {"black", {24, 24, 24}},
};

const std::vector<std::pair<std::string, StyleFunc>> STYLE_FUNCS = {
    {"bold_banner", _style_bold_banner},
    {"cream_diner", _style_cream_diner},
    {"dark_minimal", _style_dark_minimal},
    {"sticker_lifestyle", _style_sticker_lifestyle},
    {"brush_top", _style_brush_top},
    {"plain", _style_plain},
};

namespace {

template <class V>
const V* lookup(const std::vector<std::pair<std::string, V>>& table, std::string_view key) {
  auto it = std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.first == key; });
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace

std::pair<std::string, Rgb> resolve_style_and_accent(std::string_view style,
                                                     std::string_view niche) {
  if (!lookup(NICHE_DEFAULT_STYLE, niche)) niche = "general";
  std::string key(style);
  if (key.empty() || key == "auto") key = *lookup(NICHE_DEFAULT_STYLE, niche);
  if (key == "auto" || !lookup(STYLE_LABELS, key)) key = "dark_minimal";
  const std::string* accent_name = lookup(NICHE_DEFAULT_ACCENT, niche);
  const Rgb* accent = lookup(ACCENT_PALETTE, accent_name ? *accent_name : "navy");
  return {key, *accent};
}

RgbImage draw_style(RgbImage img, const OverlayTexts& texts, std::string_view style,
                    std::string_view niche, const std::string& font_path) {
  auto [key, accent] = resolve_style_and_accent(style, niche);
  const StyleFunc* func = lookup(STYLE_FUNCS, key);
  StyleFunc draw_func = func ? *func : _style_dark_minimal;
  if (draw_func == _style_plain) return img;
  CairoCanvas canvas(img);
  draw_func(canvas, texts, font_path, accent);
  canvas.paint_back(img);
  return img;
}

RgbImage add_text_overlay(std::string_view image_bytes, const OverlayTexts& texts,
                          std::string_view style, std::string_view niche,
                          const std::string& font_path) {
  return draw_style(decode_image(image_bytes), texts, style, niche, font_path);
}

RgbImage process_pin_image(std::string_view image_bytes, const OverlayTexts& texts,
                           std::string_view style, std::string_view niche,
                           const std::string& watermark_text, bool watermark_enabled,
                           Size target_size, const std::string& font_path) {
  // Refused before any work, so a bad size setting fails fast and clearly.
  check_size(target_size.width, target_size.height, "the pin size");
  RgbImage img = add_text_overlay(image_bytes, texts, style, niche, font_path);
  img = fit_to_size(std::move(img), target_size.width, target_size.height);
  if (watermark_enabled) img = add_watermark(std::move(img), watermark_text, font_path);
  return img;
}

RgbImage add_watermark(RgbImage img, const std::string& watermark_text,
                       const std::string& font_path) {
  if (watermark_text.empty()) return img;
  const std::string text = single_line(watermark_text);
  const int W = img.width, H = img.height;
  const int font_size = std::max(20, static_cast<int>(W * 0.035));
  FontPtr font = _load_font(font_path, font_size);
  const int margin = static_cast<int>(W * 0.03);
  const int top = H - font_size - margin;
  // Only the rows around the text go through the drawing surface: a full font size above its
  // top for marks over capitals, down to the bottom edge.
  CairoCanvas canvas(img, top - font_size, H);
  const double text_width = canvas.text_width(*font, text);
  canvas.text({W - text_width - margin, static_cast<double>(top)}, *font, text,
              {255, 255, 255, 200}, 1, {0, 0, 0, 160});
  canvas.paint_back(img);
  return img;
}

std::string save_pin_image(const RgbImage& img, const fs::path& out_dir,
                           const std::string& filename) {
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec) throw_os_error(ec.value(), out_dir.string());
  fs::path target = out_dir / (filename + ".png");
  files::atomic_write(target, encode_png(img, kPinPngLevel, kPinPngAlternateLevel));
  return target.string();
}

}  // namespace vestaloom::overlay
