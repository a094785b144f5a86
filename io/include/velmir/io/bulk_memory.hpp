#pragma once
// Large byte ranges: copied and first touched at the speed the memory allows.

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmir::io {

// The huge page of the machines served: the unit that huge-page hints and the
// alignment of large buffers are in.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Ranges at least this long are worth a huge-page hint; below it glibc's malloc
// may place a block inside its shared heap rather than in a mapping of its own.
inline constexpr std::size_t kHugePageHintMinimum = std::size_t{32} << 20;

// memcpy of `size` bytes. When source and destination sit at different offsets
// within a cache line, a long range goes in pieces: one large memcpy switches to
// streaming stores, which then run at a third of the speed of cached ones.
void copy_bytes(std::uint8_t* to, const std::uint8_t* from, std::size_t size);

// Asks the kernel to back the whole huge pages inside a range of at least
// kHugePageHintMinimum bytes with huge pages when they are first written, which
// makes the first touch of fresh memory several times faster. Only a hint: the
// contents and ownership of the range are unchanged, and a refusal is ignored.
// Not for a block later grown with realloc: the hint splits the block's mapping,
// so glibc can no longer move it with mremap and copies it instead.
void prefer_huge_pages(void* data, std::size_t size);

// Faults in, with one call, the 4 KiB pages that a range of fresh memory about to
// be filled has past its last huge-page boundary (all of it when it holds none):
// one call instead of a fault per page. Short ranges, which share pages with
// others, are left alone. Only a hint: the contents are unchanged and a refusal
// is ignored.
void fault_in_small_pages(std::span<std::uint8_t> range);

}  // namespace velmir::io
