#pragma once
// Filling a tensor's data with one repeated element. Zero data needs no fill:
// the buffer stores hand out zeroed memory.

#include <cstdint>
#include <span>

namespace velmir::core {

// Writes `element` at the start of `out`, then copies what is written onward
// with memcpy, doubling it up to a 16 KiB block that is then repeated, until
// `out` is full (a last partial copy when the size is no multiple of the
// element's). O(out.size()); nothing happens for an empty element.
void fill_repeated(std::span<std::uint8_t> out, std::span<const std::uint8_t> element);

// Packed bools: bit i (i mod 8 of byte i div 8, least significant first) is set
// for i below `count`; every other bit of `out` is cleared. Counts beyond
// `out`'s bits set all of them.
void fill_bool_ones(std::span<std::uint8_t> out, std::uint64_t count);

}  // namespace velmir::core
