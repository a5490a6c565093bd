#include "tk/photo.h"

#include <tcl.h>
#include <tk.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <atomic>

#include "support/errors.h"
#include "tk/interp.h"

namespace vestaloom::tk {
namespace {

std::atomic<unsigned long long> g_photo_counter{0};

int mask_shift(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1UL)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  int shift = mask_shift(mask);
  unsigned long v = (pixel & mask) >> shift;
  unsigned long max = mask >> shift;
  return static_cast<std::uint8_t>(max == 255 ? v : v * 255 / max);
}

std::string put_block(const std::uint8_t* pixels, int pixel_size, int width, int height) {
  std::string name = "::vestaloom_photo" + std::to_string(++g_photo_counter);
  call({"image", "create", "photo", name, "-width", width, "-height", height});
  Tk_PhotoHandle handle = Tk_FindPhoto(interp(), name.c_str());
  if (!handle) throw TclError("photo image was not created");
  Tk_PhotoImageBlock block{};
  block.pixelPtr = const_cast<unsigned char*>(pixels);
  block.width = width;
  block.height = height;
  block.pitch = width * pixel_size;
  block.pixelSize = pixel_size;
  block.offset[0] = 0;
  block.offset[1] = 1;
  block.offset[2] = 2;
  block.offset[3] = pixel_size == 4 ? 3 : 0;
  if (Tk_PhotoPutBlock(interp(), handle, &block, 0, 0, width, height, TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
    std::string msg = Tcl_GetStringResult(interp());
    call({"image", "delete", name});
    throw TclError(msg);
  }
  return name;
}

void check_size(std::size_t size, int width, int height, int pixel_size) {
  if (width <= 0 || height <= 0)
    throw ValueError("image size must be positive, got " + std::to_string(width) + "x" + std::to_string(height));
  if (size < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * pixel_size)
    throw ValueError("pixel buffer too small for " + std::to_string(width) + "x" + std::to_string(height));
}

// Asks the server to repaint `w` and everything inside it (Tk redraws on the Expose events).
void expose_tree(Display* dpy, Window w) {
  XClearArea(dpy, w, 0, 0, 0, 0, True);
  Window root = 0, parent = 0;
  Window* kids = nullptr;
  unsigned int n = 0;
  if (XQueryTree(dpy, w, &root, &parent, &kids, &n)) {
    for (unsigned int i = 0; i < n; ++i) expose_tree(dpy, kids[i]);
    if (kids) XFree(kids);
  }
}

// The pixels of a rectangle of `drawable` as RGB rows; empty when the server refuses.
std::vector<std::uint8_t> read_pixels(Display* dpy, Drawable drawable, Visual* vis, int x0, int y0, int width,
                                      int height) {
  XImage* img = XGetImage(dpy, drawable, x0, y0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                          AllPlanes, ZPixmap);
  if (!img) return {};
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  std::size_t i = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned long px = XGetPixel(img, x, y);
      rgb[i++] = channel(px, vis->red_mask);
      rgb[i++] = channel(px, vis->green_mask);
      rgb[i++] = channel(px, vis->blue_mask);
    }
  }
  XDestroyImage(img);
  return rgb;
}

void write_png(const std::vector<std::uint8_t>& rgb, int width, int height, const std::filesystem::path& file) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  Photo::from_rgb(rgb, width, height).write_png(file);
}

void settle() {
  for (int i = 0; i < 5; ++i) {
    update();
    XSync(Tk_Display(Tk_MainWindow(interp())), False);
    update();
  }
}

}  // namespace

Photo Photo::from_rgb(const std::uint8_t* rgb, std::size_t size, int width, int height) {
  check_size(size, width, height, 3);
  // Tk reads the alpha from the fourth byte, so widen to opaque RGBA.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i) {
    rgba[i * 4] = rgb[i * 3];
    rgba[i * 4 + 1] = rgb[i * 3 + 1];
    rgba[i * 4 + 2] = rgb[i * 3 + 2];
    rgba[i * 4 + 3] = 255;
  }
  return Photo(put_block(rgba.data(), 4, width, height), width, height);
}

Photo Photo::from_rgba(const std::uint8_t* rgba, std::size_t size, int width, int height) {
  check_size(size, width, height, 4);
  return Photo(put_block(rgba, 4, width, height), width, height);
}

Photo::Photo(Photo&& other) noexcept
    : name_(std::move(other.name_)), width_(other.width_), height_(other.height_) {
  other.name_.clear();
}

Photo& Photo::operator=(Photo&& other) noexcept {
  if (this != &other) {
    Photo old(std::move(*this));
    name_ = std::move(other.name_);
    width_ = other.width_;
    height_ = other.height_;
    other.name_.clear();
  }
  return *this;
}

Photo::~Photo() {
  if (name_.empty() || !initialized()) return;
  try {
    call({"image", "delete", name_});
  } catch (...) {
  }
  name_.clear();
}

void Photo::write_png(const std::filesystem::path& file) const {
  call({name_, "write", file.string(), "-format", "png"});
}

std::vector<std::uint8_t> grab_window(const std::string& path, int& width, int& height) {
  settle();
  Tk_Window win = Tk_NameToWindow(interp(), path.c_str(), Tk_MainWindow(interp()));
  if (!win) throw TclError(Tcl_GetStringResult(interp()));
  if (!Tk_IsMapped(win)) throw TclError("window " + path + " is not mapped");
  Display* dpy = Tk_Display(win);
  Window xw = Tk_WindowId(win);
  // Other windows on the same display may cover this one; redirected, the window is drawn
  // into storage of its own, which is what gets read.
  int event_base = 0, error_base = 0;
  bool composite = XCompositeQueryExtension(dpy, &event_base, &error_base);
  if (composite) {
    XCompositeRedirectWindow(dpy, xw, CompositeRedirectAutomatic);
    expose_tree(dpy, xw);
  }
  settle();
  width = Tk_Width(win);
  height = Tk_Height(win);
  auto rgb = read_pixels(dpy, xw, Tk_Visual(win), 0, 0, width, height);
  if (composite) XCompositeUnredirectWindow(dpy, xw, CompositeRedirectAutomatic);
  if (rgb.empty()) throw TclError("could not read the pixels of " + path);
  return rgb;
}

void save_window_png(const std::string& path, const std::filesystem::path& file) {
  int w = 0, h = 0;
  auto rgb = grab_window(path, w, h);
  write_png(rgb, w, h, file);
}

void save_windows_png(const std::string& path, const std::vector<std::string>& over,
                      const std::filesystem::path& file) {
  int w = 0, h = 0;
  auto rgb = grab_window(path, w, h);
  auto root_of = [](const std::string& p, int& x, int& y) {
    Tk_Window win = Tk_NameToWindow(interp(), p.c_str(), Tk_MainWindow(interp()));
    if (!win) throw TclError(Tcl_GetStringResult(interp()));
    Tk_GetRootCoords(win, &x, &y);
  };
  int bx = 0, by = 0;
  root_of(path, bx, by);
  for (const auto& o : over) {
    int ow = 0, oh = 0, ox = 0, oy = 0;
    auto top = grab_window(o, ow, oh);
    root_of(o, ox, oy);
    for (int y = 0; y < oh; ++y) {
      int ty = oy - by + y;
      if (ty < 0 || ty >= h) continue;
      for (int x = 0; x < ow; ++x) {
        int tx = ox - bx + x;
        if (tx < 0 || tx >= w) continue;
        const std::size_t from = (static_cast<std::size_t>(y) * ow + x) * 3;
        const std::size_t to = (static_cast<std::size_t>(ty) * w + tx) * 3;
        std::copy_n(&top[from], 3, &rgb[to]);
      }
    }
  }
  write_png(rgb, w, h, file);
}

}  // namespace vestaloom::tk
