// Joining raw deflate streams that were compressed apart (strips of one PNG, side by side)
// into one valid stream: every stream but the last loses its final-block mark and ends on a
// byte boundary, the way a zlib sync flush ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vestaloom::overlay {

// Where the last block of a complete raw deflate stream starts and where the stream's data
// ends, in bits from the start (least significant bit of each byte first).
struct DeflateEnd {
  std::size_t last_block_bit = 0;
  std::size_t end_bit = 0;
};

// Walks the blocks of the stream; nothing for a stream that is not valid deflate.
std::optional<DeflateEnd> find_deflate_end(const std::uint8_t* data, std::size_t size);

// Turns the complete stream in data[0, size) into one that a further stream may follow:
// clears its final-block mark and appends an empty stored block, so it ends byte-aligned.
// data must have room for size + 5 bytes. Returns the new size; nothing if not valid deflate.
std::optional<std::size_t> make_joinable(std::uint8_t* data, std::size_t size);

}  // namespace vestaloom::overlay
