#include "overlay/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>

#include "overlay/canvas.h"
#include "overlay/font_locations.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/pystr.h"

namespace vestaloom::overlay {

namespace fs = std::filesystem;

struct Font::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::shared_ptr<const std::string> data;  // the face reads from it for its whole life
  double scale = 0;  // pixels per font unit

  ~Impl() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

namespace {

// A font file's bytes, read once per process while the file keeps its size and time: styles
// open the same font at many sizes for every pin, and reading the file was most of each open.
// Only the bytes are shared; every Font keeps its own face, which is not safe across threads.
std::shared_ptr<const std::string> font_file_bytes(const fs::path& file) {
  struct Entry {
    std::uintmax_t size;
    fs::file_time_type time;
    std::shared_ptr<const std::string> bytes;
  };
  static std::mutex mutex;
  static std::map<fs::path, Entry> cache;
  std::error_code size_error, time_error;
  const std::uintmax_t size = fs::file_size(file, size_error);
  const fs::file_time_type time = fs::last_write_time(file, time_error);
  if (size_error || time_error) return std::make_shared<const std::string>(files::read_file(file, files::FONT_FILE_LIMIT));
  {
    std::lock_guard lock(mutex);
    auto it = cache.find(file);
    if (it != cache.end() && it->second.size == size && it->second.time == time) return it->second.bytes;
  }
  auto bytes = std::make_shared<const std::string>(files::read_file(file, files::FONT_FILE_LIMIT));
  std::lock_guard lock(mutex);
  cache[file] = Entry{size, time, bytes};
  return bytes;
}

}  // namespace

Font::Font(std::unique_ptr<Impl> impl, fs::path file, int size)
    : impl_(std::move(impl)), file_(std::move(file)), size_(size) {}

Font::~Font() = default;

std::shared_ptr<const Font> Font::open(const fs::path& file, int size) {
  if (size < 1) throw ValueError("font size must be greater than 0");
  auto impl = std::make_unique<Impl>();
  impl->data = font_file_bytes(file);  // OSError for a missing file or a folder
  if (FT_Init_FreeType(&impl->library) != 0) throw OSError("cannot start the font engine");
  if (FT_New_Memory_Face(impl->library, reinterpret_cast<const FT_Byte*>(impl->data->data()),
                         static_cast<FT_Long>(impl->data->size()), 0, &impl->face) != 0 ||
      !FT_IS_SCALABLE(impl->face) || impl->face->units_per_EM == 0) {
    throw OSError("unknown file format: " + file.string());
  }
  FT_Select_Charmap(impl->face, FT_ENCODING_UNICODE);
  impl->scale = static_cast<double>(size) / impl->face->units_per_EM;
  return std::shared_ptr<const Font>(new Font(std::move(impl), file, size));
}

namespace {

std::u32string line_codepoints(std::string_view text) {
  std::u32string cps = pystr::to_u32(text);
  if (cps.find(U'\n') != std::u32string::npos)
    throw ValueError("can't measure length of multiline text");
  return cps;
}

// Pen positions of every glyph, in font units from the pen start, plus the total advance.
struct Layout {
  std::vector<FT_UInt> glyphs;
  std::vector<double> pen;
  double advance = 0;
};

Layout lay_out(FT_Face face, const std::u32string& cps) {
  Layout out;
  FT_UInt prev = 0;
  double pen = 0;
  for (char32_t cp : cps) {
    FT_UInt gi = FT_Get_Char_Index(face, cp);
    if (prev != 0 && gi != 0 && FT_HAS_KERNING(face)) {
      FT_Vector kern{};
      if (FT_Get_Kerning(face, prev, gi, FT_KERNING_UNSCALED, &kern) == 0) pen += kern.x;
    }
    out.glyphs.push_back(gi);
    out.pen.push_back(pen);
    FT_Fixed adv = 0;
    if (FT_Get_Advance(face, gi, FT_LOAD_NO_SCALE, &adv) == 0) pen += static_cast<double>(adv);
    prev = gi;
  }
  out.advance = pen;
  return out;
}

struct Decomposer {
  GlyphSink* sink;
  double x0, y0, scale;
  double cx = 0, cy = 0;  // current point, font units
  bool open = false;

  double px(double ux) const { return x0 + ux * scale; }
  double py(double uy) const { return y0 - uy * scale; }
};

int on_move(const FT_Vector* to, void* user) {
  auto* d = static_cast<Decomposer*>(user);
  if (d->open) d->sink->close();
  d->sink->move_to(d->px(to->x), d->py(to->y));
  d->cx = to->x;
  d->cy = to->y;
  d->open = true;
  return 0;
}
int on_line(const FT_Vector* to, void* user) {
  auto* d = static_cast<Decomposer*>(user);
  d->sink->line_to(d->px(to->x), d->py(to->y));
  d->cx = to->x;
  d->cy = to->y;
  return 0;
}
int on_conic(const FT_Vector* c, const FT_Vector* to, void* user) {
  auto* d = static_cast<Decomposer*>(user);
  double c1x = d->cx + 2.0 / 3.0 * (c->x - d->cx), c1y = d->cy + 2.0 / 3.0 * (c->y - d->cy);
  double c2x = to->x + 2.0 / 3.0 * (c->x - to->x), c2y = to->y + 2.0 / 3.0 * (c->y - to->y);
  d->sink->curve_to(d->px(c1x), d->py(c1y), d->px(c2x), d->py(c2y), d->px(to->x), d->py(to->y));
  d->cx = to->x;
  d->cy = to->y;
  return 0;
}
int on_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* d = static_cast<Decomposer*>(user);
  d->sink->curve_to(d->px(c1->x), d->py(c1->y), d->px(c2->x), d->py(c2->y), d->px(to->x),
                    d->py(to->y));
  d->cx = to->x;
  d->cy = to->y;
  return 0;
}

}  // namespace

double Font::advance(std::string_view text) const {
  return lay_out(impl_->face, line_codepoints(text)).advance * impl_->scale;
}

double Font::ascender() const { return impl_->face->ascender * impl_->scale; }

void Font::outline(std::string_view text, double x, double baseline_y, GlyphSink& sink) const {
  Layout layout = lay_out(impl_->face, line_codepoints(text));
  FT_Outline_Funcs funcs{};
  funcs.move_to = on_move;
  funcs.line_to = on_line;
  funcs.conic_to = on_conic;
  funcs.cubic_to = on_cubic;
  for (std::size_t i = 0; i < layout.glyphs.size(); ++i) {
    if (FT_Load_Glyph(impl_->face, layout.glyphs[i],
                      FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
      continue;
    FT_GlyphSlot slot = impl_->face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) continue;
    Decomposer d{&sink, x + layout.pen[i] * impl_->scale, baseline_y, impl_->scale};
    FT_Outline_Decompose(&slot->outline, &funcs, &d);
    if (d.open) sink.close();
  }
}

std::string _bundled_font_path() {
  fs::path dir = executable_dir();
  if (dir.empty()) return "";
  fs::path candidate = dir / "resources" / kShippedFontName;
  std::error_code ec;
  return fs::exists(candidate, ec) ? candidate.string() : "";
}

namespace {

FontPtr try_open(const fs::path& file, int size) {
  try {
    return Font::open(file, size);
  } catch (const OSError&) {
    return nullptr;
  }
}

}  // namespace

FontPtr _load_font(const std::string& font_path, int size) {
  if (size < 1) throw ValueError("font size must be greater than 0");
  std::error_code ec;
  if (!font_path.empty() && fs::exists(fs::path(font_path), ec)) {
    if (FontPtr f = try_open(font_path, size)) return f;
  }
  if (std::string shipped = _bundled_font_path(); !shipped.empty()) {
    if (FontPtr f = try_open(shipped, size)) return f;
  }
  if (auto named = find_font_file(kShippedFontName)) {
    if (FontPtr f = try_open(*named, size)) return f;
  }
  if (auto sans = default_sans_font()) {
    if (FontPtr f = try_open(*sans, size)) return f;
  }
  throw OSError("no usable font found for the pin text");
}

std::vector<std::string> _wrap_text(Canvas& draw, std::string_view text, const Font& font,
                                    double max_width) {
  std::vector<std::string> lines;
  std::string current;
  for (const std::string& word : pystr::split(text)) {
    std::string trial = current.empty() ? word : current + " " + word;
    if (draw.text_width(font, trial) <= max_width) {
      current = std::move(trial);
    } else {
      if (!current.empty()) lines.push_back(std::move(current));
      current = word;
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

WrappedFit _fit_font_and_wrap(Canvas& draw, std::string_view text, const std::string& font_path,
                              double max_width, int start_size, int min_size) {
  for (int size = start_size; size >= min_size; size -= 4) {
    FontPtr font = _load_font(font_path, size);
    std::vector<std::string> lines = _wrap_text(draw, text, *font, max_width);
    double widest = 0;
    for (const std::string& line : lines) widest = std::max(widest, draw.text_width(*font, line));
    if (widest <= max_width) return {font, std::move(lines), size};
  }
  FontPtr font = _load_font(font_path, min_size);
  std::vector<std::string> lines = _wrap_text(draw, text, *font, max_width);
  return {font, std::move(lines), min_size};
}

LineFit _fit_single_line(Canvas& draw, std::string_view text, const std::string& font_path,
                         double max_width, int start_size, int min_size) {
  for (int size = start_size; size >= min_size; size -= 2) {
    FontPtr font = _load_font(font_path, size);
    if (draw.text_width(*font, text) <= max_width) return {font, size};
  }
  return {_load_font(font_path, min_size), min_size};
}

std::string single_line(std::string_view text) {
  std::string out = pystr::replace_all(std::string(text), "\r\n", " ");
  std::replace(out.begin(), out.end(), '\n', ' ');
  std::replace(out.begin(), out.end(), '\r', ' ');
  return out;
}

}  // namespace vestaloom::overlay
