/*
 * Hands out reference-counted byte buffers whose holder sits either in front of the data or in an
 * allocation of its own. Small arena requests are carved one after another from a shared slab,
 * while empty and larger ones go to the standalone allocator. The arena and each carved buffer
 * hold a reference to the slab, so its memory goes back only after the last of them lets go.
 * Padding up to the alignment is zeroed, but the data bytes are left for the caller to fill.
 */
#include "velmir/io/shared_bytes.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "velmir/io/bulk_memory.hpp"

namespace velmir::io {
namespace {

// The holder occupies the first kBufferAlignment bytes of a slab or small buffer, so a bigger one
// would overlap the data.
static_assert(sizeof(detail::BytesHolder) <= kBufferAlignment);

// Large buffers start on a huge-page boundary and ask for huge pages: filling
// them then takes far fewer page faults than with 4 KiB pages. From one huge
// page up, a buffer's bytes hold at least one whole one.
constexpr std::size_t kHugePageThreshold = kHugePage;

// Whole pages: the unit of the kernel's accounting and of madvise.
constexpr std::size_t kPage = 4096;

// With unit 4096, 5000 becomes 8192 and 4096 stays 4096. The sum wraps for sizes near SIZE_MAX, so
// callers must bound them first.
std::size_t round_up(std::size_t size, std::size_t unit) { return (size + unit - 1) / unit * unit; }
std::size_t rounded_up(std::size_t size) { return round_up(size, kBufferAlignment); }

Error out_of_memory() { return Error::io(OsError::from_errno(ENOMEM)); }

}  // namespace

void detail::release(BytesHolder* holder) {
  if (holder == nullptr || !holder->references.release()) return;
  // Both fields are copied out first because the destructor ends the holder's life, and the
  // deletes need them.
  const std::size_t alignment = holder->alignment;
  std::uint8_t* const block = holder->block;
  holder->~BytesHolder();
  ::operator delete(holder, std::align_val_t{alignment});
  if (block != nullptr) ::operator delete(block, std::align_val_t{kHugePage});
}

void BufferArena::release_slab() {
  detail::BytesHolder* slab = std::exchange(slab_, nullptr);
  const std::size_t size = std::exchange(slab_size_, 0);
  const std::size_t used = std::exchange(used_, 0);
  if (slab == nullptr) return;
  // Pages past the last buffer were only touched when a huge page backs them.
  const std::size_t unused_from = round_up(used, kPage);
  if (size == kSlabSize && kSlabSize - unused_from > kMaxCarved)
    ::madvise(slab->base() + unused_from, kSlabSize - unused_from, MADV_DONTNEED);  // advice only
  // Gives up only the arena's reference; buffers carved earlier keep the slab alive.
  detail::release(slab);
}

Result<void> BufferArena::start_slab(std::size_t need) {
  const std::size_t wanted = kBufferAlignment + std::max(need, expected_);
  // A slab is cut to the bytes still expected when that is known and small; otherwise it has the
  // full size and huge-page alignment.
  const bool fitted = expected_ != 0 && wanted < kSlabSize;
  const std::size_t size = fitted ? round_up(wanted, kPage) : kSlabSize;
  const std::size_t alignment = fitted ? kPage : kHugePage;
  void* memory = ::operator new(size, std::align_val_t{alignment}, std::nothrow);
  if (memory == nullptr) return std::unexpected(out_of_memory());
  if (!fitted) ::madvise(memory, size, MADV_HUGEPAGE);  // advice only
  slab_ = new (memory) detail::BytesHolder{{}, alignment};
  slab_size_ = size;
  used_ = kBufferAlignment;
  return {};
}

Result<UniqueBytes> BufferArena::allocate(std::size_t size) {
  if (size == 0 || size > kMaxCarved) return UniqueBytes::allocate(size);
  const std::size_t need = rounded_up(size);
  if (slab_ == nullptr || used_ + need > slab_size_) {
    release_slab();
    VELMIR_CHECK(start_slab(need));
  }
  std::uint8_t* data = slab_->base() + used_;
  // This reference belongs to the new buffer; the arena keeps its own until release_slab.
  detail::retain(slab_);
  used_ += need;
  // Stops at zero when more is carved than was expected, and later slabs then take the full size.
  expected_ -= std::min(expected_, need);
  std::memset(data + size, 0, need - size);
  return UniqueBytes(detail::BytesRef(slab_, data, size));
}

Result<UniqueBytes> UniqueBytes::allocate(std::size_t size) {
  if (size == 0) return UniqueBytes(detail::BytesRef());
  // The holder plus the rounded data; refused before it can wrap.
  if (size > SIZE_MAX - 2 * kBufferAlignment) return std::unexpected(out_of_memory());
  const std::size_t rounded = rounded_up(size);
  if (size < kHugePageThreshold) {
    void* memory = ::operator new(kBufferAlignment + rounded, std::align_val_t{kBufferAlignment}, std::nothrow);
    if (memory == nullptr) return std::unexpected(out_of_memory());
    auto* holder = new (memory) detail::BytesHolder{{}, kBufferAlignment};
    std::uint8_t* data = holder->base() + kBufferAlignment;
    std::memset(data + size, 0, rounded - size);
    return UniqueBytes(detail::BytesRef(holder, data, size));
  }
  // The data gets its own block so that it starts exactly on a huge-page boundary; the holder
  // records that block for release to free.
  auto* data = static_cast<std::uint8_t*>(::operator new(rounded, std::align_val_t{kHugePage}, std::nothrow));
  if (data == nullptr) return std::unexpected(out_of_memory());
  void* memory = ::operator new(kBufferAlignment, std::align_val_t{kBufferAlignment}, std::nothrow);
  // No holder owns the data yet, so it must be freed by hand here.
  if (memory == nullptr) {
    ::operator delete(data, std::align_val_t{kHugePage});
    return std::unexpected(out_of_memory());
  }
  ::madvise(data, rounded, MADV_HUGEPAGE);  // advice only
  auto* holder = new (memory) detail::BytesHolder{{}, kBufferAlignment, data};
  if (rounded > size) std::memset(data + size, 0, rounded - size);
  return UniqueBytes(detail::BytesRef(holder, data, size));
}

Result<SharedBytes> SharedBytes::copy_of(std::span<const std::uint8_t> bytes) {
  VELMIR_TRY(auto unique, UniqueBytes::allocate(bytes.size()));
  if (!bytes.empty()) std::memcpy(unique.bytes().data(), bytes.data(), bytes.size());
  return std::move(unique).share();
}

}  // namespace velmir::io
