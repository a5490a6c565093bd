#include "overlay/deflate_join.h"

#include <array>

namespace vestaloom::overlay {

namespace {

struct Invalid {};

class Bits {
 public:
  Bits(const std::uint8_t* data, std::size_t size) : data_(data), size_(size), limit_(size * 8) {}

  // The next n (at most 16) bits without taking them; zeros past the end.
  unsigned peek(int n) const {
    const std::size_t byte = pos_ >> 3;
    unsigned v = 0;
    for (std::size_t i = 0; i < 3 && byte + i < size_; ++i) v |= unsigned{data_[byte + i]} << (8 * i);
    return (v >> (pos_ & 7)) & ((1u << n) - 1);
  }
  void skip(int n) {
    if (pos_ + static_cast<std::size_t>(n) > limit_) throw Invalid{};
    pos_ += static_cast<std::size_t>(n);
  }
  unsigned bit() { return bits(1); }
  unsigned bits(int n) {
    const unsigned v = peek(n);
    skip(n);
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
  std::size_t size_;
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

// Bit by bit: for the codes longer than the table below holds.
int decode_slow(Bits& in, const Code& c) {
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

// The short codes (most of every stream) looked up by their next bits in one step: each entry
// is symbol << 4 | length, 0 for bits that start a longer code. Walking a pin file's strips
// bit by bit cost more than filtering their rows.
constexpr int kTableBits = 10;

struct Decoder {
  Code code;
  std::array<std::uint16_t, 1u << kTableBits> table{};
};

Decoder make_decoder(const short* lengths, int n) {
  Decoder d;
  d.code = make_code(lengths, n);
  std::array<int, 16> next{};
  for (int len = 1, code = 0; len <= 15; ++len) {
    code = (code + (len > 1 ? d.code.count[len - 1] : 0)) << 1;
    next[len] = code;
  }
  for (int i = 0; i < n; ++i) {
    const int len = lengths[i];
    if (len == 0) continue;
    const int code = next[len]++;
    if (len > kTableBits) continue;
    int reversed = 0;
    for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1) << (len - 1 - b);
    for (int fill = reversed; fill < (1 << kTableBits); fill += 1 << len)
      d.table[static_cast<std::size_t>(fill)] = static_cast<std::uint16_t>(i << 4 | len);
  }
  return d;
}

int decode(Bits& in, const Decoder& d) {
  const unsigned entry = d.table[in.peek(kTableBits)];
  if (entry == 0) return decode_slow(in, d.code);
  in.skip(static_cast<int>(entry & 15));
  return static_cast<int>(entry >> 4);
}

constexpr std::array<int, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<int, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void skip_codes(Bits& in, const Decoder& lengths, const Decoder& distances) {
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
  static const std::pair<Decoder, Decoder> fixed = [] {
    short lengths[288];
    for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    short distances[30];
    for (short& d : distances) d = 5;
    return std::pair{make_decoder(lengths, 288), make_decoder(distances, 30)};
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
  const Decoder code_lengths = make_decoder(lengths, 19);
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
  skip_codes(in, make_decoder(lengths, nlen), make_decoder(lengths + nlen, ndist));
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
