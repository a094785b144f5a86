/*
 * Converts raw element bytes while copying: one routine reverses the byte order of each unit, the
 * other packs one-byte booleans into bits. Neither checks the target's size, so the caller must
 * provide the room.
 */
#include "velmir/core/foreign_elements.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace velmir::core {
namespace {

template <class Word>
void swap_words(const std::uint8_t* source, std::uint8_t* target, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    Word word;
    // memcpy lets source and target be unaligned for Word.
    std::memcpy(&word, source + i * sizeof(Word), sizeof(Word));
    word = std::byteswap(word);
    std::memcpy(target + i * sizeof(Word), &word, sizeof(Word));
  }
}

}  // namespace

void copy_byte_swapped(std::span<const std::uint8_t> source, std::span<std::uint8_t> target, std::size_t unit) {
  // Single bytes have no order to swap; taking 0 here also keeps it out of the division below.
  if (unit <= 1) {
    std::memcpy(target.data(), source.data(), source.size());
    return;
  }
  const std::size_t count = source.size() / unit;
  switch (unit) {
    case 2:
      swap_words<std::uint16_t>(source.data(), target.data(), count);
      break;
    case 4:
      swap_words<std::uint32_t>(source.data(), target.data(), count);
      break;
    case 8:
      swap_words<std::uint64_t>(source.data(), target.data(), count);
      break;
    default:
      for (std::size_t i = 0; i < count; ++i) {
        std::reverse_copy(source.data() + i * unit, source.data() + (i + 1) * unit, target.data() + i * unit);
      }
  }
  // Bytes after the last whole unit are copied unswapped: 10 bytes with unit 4 swap 8 and copy 2.
  const std::size_t whole = count * unit;
  std::memcpy(target.data() + whole, source.data() + whole, source.size() - whole);
}

// Element 0 goes to the lowest bit, and a byte of any nonzero value counts as true: 1, 0, 2 packs
// to 0b101.
void pack_bool_bytes(std::span<const std::uint8_t> source, std::span<std::uint8_t> target) {
  const std::size_t whole = source.size() / 8;
  for (std::size_t byte = 0; byte < whole; ++byte) {
    const std::uint8_t* group = source.data() + byte * 8;
    std::uint8_t bits = 0;
    for (unsigned bit = 0; bit < 8; ++bit) bits |= static_cast<std::uint8_t>((group[bit] != 0) << bit);
    target[byte] = bits;
  }
  // A partial group still takes a whole target byte, whose unused high bits stay zero.
  if (const std::size_t rest = source.size() % 8; rest != 0) {
    std::uint8_t bits = 0;
    for (unsigned bit = 0; bit < rest; ++bit) bits |= static_cast<std::uint8_t>((source[whole * 8 + bit] != 0) << bit);
    target[whole] = bits;
  }
}

}  // namespace velmir::core
