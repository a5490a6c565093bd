#include "overlay/deflate_join.h"

#include <array>

namespace vestaloom::overlay {

namespace {

struct Invalid {};

class Bits {
 public:
  Bits(const std::uint8_t* data, std::size_t size) : data_(data), limit_(size * 8) {}

  unsigned bit() {
    if (pos_ >= limit_) throw Invalid{};
    const unsigned b = (data_[pos_ >> 3] >> (pos_ & 7)) & 1u;
    ++pos_;
    return b;
  }
  unsigned bits(int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i) v |= bit() << i;
    return v;
  }
  void align() { pos_ = (pos_ + 7) & ~std::size_t{7}; }
  void skip_bytes(std::size_t n) {
    pos_ += n * 8;
    if (pos_ > limit_) throw Invalid{};
  }
  std::size_t pos() const { return pos_; }

 private:
  const std::uint8_t* data_;
  std::size_t limit_;
  std::size_t pos_ = 0;
};

// A canonical Huffman code: how many codes of each length, and the symbols in code order.
struct Code {
  std::array<short, 16> count{};
  std::array<short, 320> symbol{};
};

Code make_code(const short* lengths, int n) {
  Code c;
  for (int i = 0; i < n; ++i) ++c.count[lengths[i]];
  c.count[0] = 0;
  std::array<short, 16> offset{};
  for (int len = 1; len < 15; ++len) offset[len + 1] = static_cast<short>(offset[len] + c.count[len]);
  for (int i = 0; i < n; ++i)
    if (lengths[i] != 0) c.symbol[offset[lengths[i]]++] = static_cast<short>(i);
  return c;
}

// Bit by bit, which is plenty for walking a few hundred kilobytes once.
int decode(Bits& in, const Code& c) {
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= 15; ++len) {
    code |= static_cast<int>(in.bit());
    const int count = c.count[len];
    if (code - count < first) return c.symbol[index + (code - first)];
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  throw Invalid{};
}

constexpr std::array<int, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<int, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void skip_codes(Bits& in, const Code& lengths, const Code& distances) {
  for (;;) {
    const int symbol = decode(in, lengths);
    if (symbol < 256) continue;
    if (symbol == 256) return;
    const int len = symbol - 257;
    if (len >= 29) throw Invalid{};
    in.bits(kLengthExtra[len]);
    const int dist = decode(in, distances);
    if (dist >= 30) throw Invalid{};
    in.bits(kDistanceExtra[dist]);
  }
}

void skip_fixed(Bits& in) {
  static const std::pair<Code, Code> fixed = [] {
    short lengths[288];
    for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    short distances[30];
    for (short& d : distances) d = 5;
    return std::pair{make_code(lengths, 288), make_code(distances, 30)};
  }();
  skip_codes(in, fixed.first, fixed.second);
}

void skip_dynamic(Bits& in) {
  const int nlen = static_cast<int>(in.bits(5)) + 257;
  const int ndist = static_cast<int>(in.bits(5)) + 1;
  const int ncode = static_cast<int>(in.bits(4)) + 4;
  if (nlen > 286 || ndist > 30) throw Invalid{};
  static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  short lengths[320] = {};
  for (int i = 0; i < ncode; ++i) lengths[kOrder[i]] = static_cast<short>(in.bits(3));
  const Code code_lengths = make_code(lengths, 19);
  int index = 0;
  while (index < nlen + ndist) {
    int symbol = decode(in, code_lengths);
    if (symbol < 16) {
      lengths[index++] = static_cast<short>(symbol);
      continue;
    }
    short value = 0;
    int repeat = 0;
    if (symbol == 16) {
      if (index == 0) throw Invalid{};
      value = lengths[index - 1];
      repeat = 3 + static_cast<int>(in.bits(2));
    } else if (symbol == 17) {
      repeat = 3 + static_cast<int>(in.bits(3));
    } else {
      repeat = 11 + static_cast<int>(in.bits(7));
    }
    if (index + repeat > nlen + ndist) throw Invalid{};
    while (repeat-- > 0) lengths[index++] = value;
  }
  skip_codes(in, make_code(lengths, nlen), make_code(lengths + nlen, ndist));
}

}  // namespace

std::optional<DeflateEnd> find_deflate_end(const std::uint8_t* data, std::size_t size) {
  try {
    Bits in(data, size);
    for (;;) {
      const std::size_t start = in.pos();
      const bool last = in.bit() != 0;
      switch (in.bits(2)) {
        case 0: {
          in.align();
          const unsigned len = in.bits(16);
          const unsigned nlen = in.bits(16);
          if ((len ^ 0xFFFFu) != nlen) return std::nullopt;
          in.skip_bytes(len);
          break;
        }
        case 1:
          skip_fixed(in);
          break;
        case 2:
          skip_dynamic(in);
          break;
        default:
          return std::nullopt;
      }
      if (last) return DeflateEnd{start, in.pos()};
    }
  } catch (const Invalid&) {
    return std::nullopt;
  }
}

std::optional<std::size_t> make_joinable(std::uint8_t* data, std::size_t size) {
  const std::optional<DeflateEnd> end = find_deflate_end(data, size);
  if (!end) return std::nullopt;
  data[end->last_block_bit >> 3] &= static_cast<std::uint8_t>(~(1u << (end->last_block_bit & 7)));
  // An empty stored block: three zero header bits, zeros to the byte boundary, LEN 0, NLEN ~0.
  std::size_t bit = end->end_bit;
  if (bit & 7) data[bit >> 3] &= static_cast<std::uint8_t>((1u << (bit & 7)) - 1);
  std::size_t at = (bit + 3 + 7) >> 3;
  for (std::size_t i = (bit >> 3) + ((bit & 7) ? 1 : 0); i < at; ++i) data[i] = 0;
  data[at++] = 0x00;
  data[at++] = 0x00;
  data[at++] = 0xFF;
  data[at++] = 0xFF;
  return at;
}

}  // namespace vestaloom::overlay
