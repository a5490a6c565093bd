// Encoding an RGB picture as a PNG file in memory: per-row adaptive filtering and a
// high-ratio deflate stream, for pin files that are small and quick to write.
#pragma once

#include <string>

#include "overlay/rgb_image.h"

namespace vestaloom::overlay {

// The level pin files are written at: the first of the near-optimal levels, which on
// photographs beats zlib's maximum (even with its strategy for filtered rows) by several per
// cent; the lazy levels below it do not. Strips compressed side by side pay for its cost.
inline constexpr int kPinPngLevel = 10;

// level: 1 (fastest) .. 12 (smallest). The rows are filtered and compressed in strips on the
// work pool and joined into one zlib stream.
std::string encode_png(const RgbImage& img, int level = kPinPngLevel);

}  // namespace vestaloom::overlay
