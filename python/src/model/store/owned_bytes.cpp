#include "model/store/owned_bytes.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace velmir::py {
namespace {

// From this size on, large pages are asked for: a first write then faults once per
// 2 MiB instead of once per 4 KiB, which is most of the cost of filling fresh memory.
constexpr std::size_t kLargePageThreshold = std::size_t{4} << 20;
constexpr std::uintptr_t kPageSize = 4096;

StoreResult<void> check_length(std::size_t length) {
  if (length <= kMaxOwnedLength) return {};
  return std::unexpected(StoreError{
      StoreError::Kind::TooLong,
      fmt::format("an owned buffer of {} bytes is longer than the largest, {} bytes", length, kMaxOwnedLength)});
}

StoreError out_of_memory(std::size_t length) {
  return {StoreError::Kind::OutOfMemory, fmt::format("could not allocate {} bytes", OwnedBytes::round_up(length))};
}

void advise_large_pages(std::uint8_t* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  if (size < kLargePageThreshold) return;
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(data) + kPageSize - 1) & ~(kPageSize - 1);
  const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kPageSize - 1);
  // Only advice: a kernel without large pages refuses it and nothing changes.
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace

StoreResult<OwnedBytes> OwnedBytes::allocate(std::size_t length) {
  if (auto checked = check_length(length); !checked) return std::unexpected(std::move(checked.error()));
  if (length == 0) return OwnedBytes(nullptr, 0, 0);
  auto* block = static_cast<std::uint8_t*>(std::aligned_alloc(kStoreAlignment, round_up(length)));
  if (block == nullptr) return std::unexpected(out_of_memory(length));
  advise_large_pages(block, round_up(length));
  // The padding is never shown, but whoever writes the whole allocation out
  // (a 64-byte-aligned file section) must not leak old memory.
  std::memset(block + length, 0, round_up(length) - length);
  return OwnedBytes(block, length, 0);
}

StoreResult<OwnedBytes> OwnedBytes::allocate_zeroed(std::size_t length) {
  if (auto checked = check_length(length); !checked) return std::unexpected(std::move(checked.error()));
  if (length == 0) return OwnedBytes(nullptr, 0, 0);
  // The C allocator has no aligned zeroed allocation; one line more is asked for and
  // the start moved to the next boundary. calloc leaves fresh pages untouched.
  auto* block = static_cast<std::uint8_t*>(std::calloc(1, round_up(length) + kStoreAlignment));
  if (block == nullptr) return std::unexpected(out_of_memory(length));
  const auto misalignment = reinterpret_cast<std::uintptr_t>(block) % kStoreAlignment;
  const auto offset = static_cast<std::uint8_t>(misalignment == 0 ? 0 : kStoreAlignment - misalignment);
  advise_large_pages(block + offset, round_up(length));
  return OwnedBytes(block + offset, length, offset);
}

OwnedBytes::~OwnedBytes() {
  if (data_ != nullptr) std::free(data_ - offset_);
}

}  // namespace velmir::py
