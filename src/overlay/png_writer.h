// Encoding an RGB picture as a PNG file in memory: per-row adaptive filtering and a
// high-ratio deflate stream, for pin files that are small and quick to write.
#pragma once

#include <string>

#include "overlay/rgb_image.h"

namespace vestaloom::overlay {

// The levels pin files are written at: two strips of every five at the first, near-optimal
// level, the rest at the best lazy level. On photographs the mix beats zlib's maximum (even
// with its strategy for filtered rows) by about one per cent at under half the cost of the
// near-optimal level alone; the lazy levels by themselves do not beat it.
inline constexpr int kPinPngLevel = 10;
inline constexpr int kPinPngAlternateLevel = 8;

// level: 1 (fastest) .. 12 (smallest); alternate_level, when not 0, is used instead for three
// strips of every five. The rows are filtered and compressed in strips on the work pool and
// joined into one zlib stream.
std::string encode_png(const RgbImage& img, int level = kPinPngLevel,
                       int alternate_level = 0);

}  // namespace vestaloom::overlay
