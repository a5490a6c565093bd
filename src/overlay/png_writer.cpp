#include "overlay/png_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "overlay/deflate_join.h"
#include "overlay/work_pool.h"
#include "support/errors.h"

namespace vestaloom::overlay {

namespace {

void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void put_chunk(std::string& out, const char* type, const std::uint8_t* data, std::size_t size) {
  put_u32(out, static_cast<std::uint32_t>(size));
  std::size_t start = out.size();
  out.append(type, 4);
  if (size > 0) out.append(reinterpret_cast<const char*>(data), size);
  put_u32(out, libdeflate_crc32(0, out.data() + start, size + 4));
}

// Written as selections rather than branches: on photographs the choice is a coin toss, and
// mispredicted branches would cost more than the arithmetic.
int paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  const int bc = pb <= pc ? b : c;
  return pa <= pb && pa <= pc ? a : bc;
}

// Filters one row with each of the five PNG filters and keeps the one whose bytes, read as
// signed, sum smallest in magnitude (the usual heuristic for photographs). The sums are taken
// in one pass; only the chosen filter's bytes are written.
void filter_row(const std::uint8_t* row, const std::uint8_t* prev, std::size_t len,
                const std::uint8_t* zeros, std::uint8_t* out) {
  constexpr std::size_t bpp = 3;
  const std::uint8_t* up = prev ? prev : zeros;
  auto magnitude = [](int filtered) {
    const int v = static_cast<std::int8_t>(static_cast<std::uint8_t>(filtered));
    return static_cast<std::uint64_t>(v < 0 ? -v : v);
  };
  std::uint64_t cost[5] = {};
  for (std::size_t i = 0; i < bpp && i < len; ++i) {
    const int x = row[i], b = up[i];
    cost[0] += magnitude(x);
    cost[1] += magnitude(x);
    cost[2] += magnitude(x - b);
    cost[3] += magnitude(x - (b >> 1));
    cost[4] += magnitude(x - b);  // paeth with a = c = 0 picks b
  }
  for (std::size_t i = bpp; i < len; ++i) {
    const int x = row[i], a = row[i - bpp], b = up[i], c = up[i - bpp];
    cost[0] += magnitude(x);
    cost[1] += magnitude(x - a);
    cost[2] += magnitude(x - b);
    cost[3] += magnitude(x - ((a + b) >> 1));
    cost[4] += magnitude(x - paeth(a, b, c));
  }
  int best = 0;
  for (int f = 1; f < 5; ++f)
    if (cost[f] < cost[best]) best = f;
  out[0] = static_cast<std::uint8_t>(best);
  std::uint8_t* o = out + 1;
  auto write = [&](auto predict) {
    for (std::size_t i = 0; i < len; ++i) {
      const int a = i >= bpp ? row[i - bpp] : 0, c = i >= bpp ? up[i - bpp] : 0;
      o[i] = static_cast<std::uint8_t>(row[i] - predict(a, up[i], c));
    }
  };
  switch (best) {
    case 0: std::copy_n(row, len, o); break;
    case 1: write([](int a, int, int) { return a; }); break;
    case 2: write([](int, int b, int) { return b; }); break;
    case 3: write([](int a, int b, int) { return (a + b) >> 1; }); break;
    default: write([](int a, int b, int c) { return paeth(a, b, c); }); break;
  }
}

// One compressor per pool thread and level, made on first use and kept: the large ones
// (several megabytes) are then not handed back and forth to the allocator for every strip.
libdeflate_compressor* thread_compressor(int level) {
  struct Owned {
    std::array<libdeflate_compressor*, 13> by_level{};
    ~Owned() {
      for (auto* c : by_level) libdeflate_free_compressor(c);
    }
  };
  thread_local Owned owned;
  libdeflate_compressor*& c = owned.by_level[static_cast<std::size_t>(level)];
  if (!c) c = libdeflate_alloc_compressor(level);
  if (!c) throw RuntimeError("cannot start the PNG compressor");
  return c;
}

// Rows per strip: strips are compressed side by side, each on its own; fewer, larger strips
// lose less of the ratio, more of them keep every core busy. The count does not depend on the
// pool, so the levels' share (and the file) is the same on every machine.
int strip_count(int height, std::size_t row_bytes) {
  const std::size_t total = row_bytes * static_cast<std::size_t>(height);
  const std::size_t by_size = std::max<std::size_t>(1, total / (128 * 1024));
  const std::size_t by_rows = static_cast<std::size_t>(std::max(1, height / 16));
  return static_cast<int>(std::min(by_size, by_rows));
}

// Strips 0 and 2 of every five keep the first level: the near-optimal level costs about four
// times the lazy one, and this share is about the least that still keeps pin files below
// zlib's maximum on photographs.
bool at_first_level(int strip) { return strip % 5 == 0 || strip % 5 == 2; }

}  // namespace

std::string encode_png(const RgbImage& img, int level, int alternate_level) {
  level = std::clamp(level, 1, 12);
  alternate_level = alternate_level == 0 ? level : std::clamp(alternate_level, 1, 12);
  const std::size_t len = static_cast<std::size_t>(img.width) * 3;
  const std::size_t row_bytes = len + 1;
  const int strips = strip_count(img.height, row_bytes);
  auto strip_row = [&](int k) {
    return static_cast<int>(static_cast<long long>(img.height) * k / strips);
  };

  // Every buffer is made here, on the calling thread, so the pool's threads allocate nothing
  // per picture; the strips write every byte they hand on, so nothing needs clearing.
  const std::size_t raw_size = row_bytes * static_cast<std::size_t>(img.height);
  std::unique_ptr<std::uint8_t[]> raw(new std::uint8_t[std::max<std::size_t>(raw_size, 1)]);
  std::vector<std::size_t> offsets(static_cast<std::size_t>(strips) + 1);
  for (int k = 0; k < strips; ++k) {
    const std::size_t in_size = row_bytes * static_cast<std::size_t>(strip_row(k + 1) - strip_row(k));
    offsets[k + 1] = offsets[k] + libdeflate_deflate_compress_bound(nullptr, in_size) + 8;
  }
  std::unique_ptr<std::uint8_t[]> packed(new std::uint8_t[offsets.back()]);
  std::vector<std::size_t> sizes(static_cast<std::size_t>(strips));
  const std::vector<std::uint8_t> zeros(len, 0);

  // The slower strips (those at `level`) are handed out first, so the quick ones fill the
  // gaps at the end rather than a slow one starting last.
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(strips));
  for (int k = 0; k < strips; ++k)
    if (at_first_level(k)) order.push_back(k);
  for (int k = 0; k < strips; ++k)
    if (!at_first_level(k)) order.push_back(k);
  run_on_pool(strips, [&](int task) {
    const int k = order[static_cast<std::size_t>(task)];
    const int y0 = strip_row(k), y1 = strip_row(k + 1);
    for (int y = y0; y < y1; ++y)
      filter_row(img.at(0, y), y > 0 ? img.at(0, y - 1) : nullptr, len, zeros.data(),
                 raw.get() + row_bytes * y);
    const std::uint8_t* in = raw.get() + row_bytes * y0;
    const std::size_t in_size = row_bytes * static_cast<std::size_t>(y1 - y0);
    std::uint8_t* out = packed.get() + offsets[k];
    const std::size_t room = offsets[k + 1] - offsets[k] - 8;
    libdeflate_compressor* compressor = thread_compressor(at_first_level(k) ? level : alternate_level);
    std::size_t n = libdeflate_deflate_compress(compressor, in, in_size, out, room);
    if (n == 0) throw RuntimeError("PNG compression failed");
    if (k + 1 < strips) {
      const std::optional<std::size_t> joined = make_joinable(out, n);
      if (!joined) throw RuntimeError("PNG compression failed");
      n = *joined;
    }
    sizes[k] = n;
  });

  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::uint8_t ihdr[13] = {};
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(img.width) >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(img.height) >> (24 - 8 * i));
  }
  ihdr[8] = 8;  // bits per channel
  ihdr[9] = 2;  // truecolour
  put_chunk(out, "IHDR", ihdr, sizeof ihdr);

  // One zlib stream: header, the strips one after another, the checksum of all rows.
  std::size_t idat_size = 2 + 4;
  for (std::size_t n : sizes) idat_size += n;
  out.reserve(out.size() + idat_size + 24);
  put_u32(out, static_cast<std::uint32_t>(idat_size));
  const std::size_t chunk_start = out.size();
  out.append("IDAT", 4);
  out.push_back(static_cast<char>(0x78));
  out.push_back(static_cast<char>(0xDA));
  for (int k = 0; k < strips; ++k)
    out.append(reinterpret_cast<const char*>(packed.get() + offsets[k]), sizes[k]);
  put_u32(out, libdeflate_adler32(1, raw.get(), raw_size));
  put_u32(out, libdeflate_crc32(0, out.data() + chunk_start, idat_size + 4));
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace vestaloom::overlay
