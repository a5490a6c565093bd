// Tk photo images made from raw pixels (style thumbnails, previews), and a PNG snapshot of a
// window as the X server shows it, for screenshots of the running program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vestaloom::tk {

// A Tk photo image; deleted with this object. GUI thread only; move-only.
class Photo {
 public:
  // `rgb` holds width × height pixels, 3 bytes each, rows top to bottom. Throws ValueError when
  // the buffer is too small, TclError when Tk refuses.
  static Photo from_rgb(const std::uint8_t* rgb, std::size_t size, int width, int height);
  static Photo from_rgb(const std::vector<std::uint8_t>& rgb, int width, int height) {
    return from_rgb(rgb.data(), rgb.size(), width, height);
  }
  // The same with 4 bytes a pixel, the fourth alpha.
  static Photo from_rgba(const std::uint8_t* rgba, std::size_t size, int width, int height);

  Photo(Photo&& other) noexcept;
  Photo& operator=(Photo&& other) noexcept;
  Photo(const Photo&) = delete;
  Photo& operator=(const Photo&) = delete;
  ~Photo();

  // The image name to give a label's or button's -image option.
  const std::string& name() const { return name_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // Writes the image as a PNG file.
  void write_png(const std::filesystem::path& file) const;

 private:
  Photo(std::string name, int width, int height) : name_(std::move(name)), width_(width), height_(height) {}
  std::string name_;
  int width_ = 0, height_ = 0;
};

// Brings the window `path` up to date and returns its pixels as the display shows them,
// RGB rows top to bottom. Throws TclError when the window is not mapped.
std::vector<std::uint8_t> grab_window(const std::string& path, int& width, int& height);
// grab_window written as a PNG file (folders made as needed).
void save_window_png(const std::string& path, const std::filesystem::path& file);
// The window `path` with the windows `over` (boxes above it) drawn where they stand on the
// screen, written as a PNG file; other programs' windows never show in it.
void save_windows_png(const std::string& path, const std::vector<std::string>& over,
                      const std::filesystem::path& file);

}  // namespace vestaloom::tk
