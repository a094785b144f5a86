#pragma once
// Element bytes of other libraries made into the format's own: every buffer is
// little-endian and bool packs eight elements per byte, while an array library may
// hold big-endian elements or one byte per boolean. Copies only; nothing is
// converted in place.

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmir::core {

// Copies `source` into `target` (the same size) reversing the bytes of every
// `unit`-byte group: unit 4 turns big-endian float32 into little-endian. A complex
// element swaps each part, so its unit is half the item size. A trailing part
// shorter than `unit` is copied unchanged; unit 1 is a plain copy.
void copy_byte_swapped(std::span<const std::uint8_t> source, std::span<std::uint8_t> target, std::size_t unit);

// Bytes that `count` packed booleans occupy.
constexpr std::size_t packed_bool_size(std::size_t count) { return count / 8 + (count % 8 != 0 ? 1 : 0); }

// One byte per boolean (any non-zero byte is true) packed into `target`, which
// holds packed_bool_size(source.size()) bytes: element i is bit i mod 8 of byte
// i div 8, least significant bit first; the unused high bits of the last byte are 0.
void pack_bool_bytes(std::span<const std::uint8_t> source, std::span<std::uint8_t> target);

}  // namespace velmir::core
