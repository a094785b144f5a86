/*
 * Copies large byte ranges and advises the kernel how to back them with pages. The two page
 * helpers complement each other: one hints the whole huge pages inside a range, the other
 * populates the small pages after its last huge-page boundary. Both ignore the result of madvise,
 * so a refusal goes unreported.
 */
#include "velmir/io/bulk_memory.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace velmir::io {
namespace {
// Below every streaming-store threshold glibc picks, yet long enough that the
// per-call overhead is nothing.
constexpr std::size_t kCopyPiece = std::size_t{1} << 20;
constexpr std::uintptr_t kCacheLine = 64;
constexpr std::uintptr_t kPage = 4096;
// Below this a range shares its pages with its neighbours: a carved buffer.
constexpr std::size_t kFaultInMinimum = std::size_t{64} << 10;
}  // namespace

void copy_bytes(std::uint8_t* to, const std::uint8_t* from, std::size_t size) {
  const auto phase = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p) % kCacheLine; };
  if (size <= kCopyPiece || phase(to) == phase(from)) {
    // memcpy needs valid pointers even for zero bytes, so an empty copy may pass null.
    if (size > 0) std::memcpy(to, from, size);
    return;
  }
  for (std::size_t done = 0; done < size; done += kCopyPiece)
    std::memcpy(to + done, from + done, std::min(kCopyPiece, size - done));
}

void prefer_huge_pages(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  if (size < kHugePageHintMinimum) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Rounding inward keeps the hint off neighbouring memory.
  const std::uintptr_t first = (begin + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t last = (begin + size) / kHugePage * kHugePage;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

void fault_in_small_pages(std::span<std::uint8_t> range) {
#ifdef MADV_POPULATE_WRITE
  if (range.size() < kFaultInMinimum) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(range.data());
  const std::uintptr_t end = begin + range.size();
  // A range crossing a huge-page boundary and ending 10000 bytes past it populates 8192 bytes, two
  // pages, from that boundary.
  const std::uintptr_t first = (std::max(begin, end / kHugePage * kHugePage) + kPage - 1) / kPage * kPage;
  const std::uintptr_t last = end / kPage * kPage;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
  (void)range;
#endif
}

}  // namespace velmir::io
