#include "velmir/io/shared_bytes.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace velmir::io {
namespace {

static_assert(sizeof(detail::BytesBlock) <= kBufferAlignment);

// Large buffers start on a huge-page boundary and ask for huge pages: filling
// them then takes far fewer page faults than with 4 KiB pages.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kHugePageThreshold = 2 * kHugePage;

std::size_t block_alignment(std::size_t size) { return size >= kHugePageThreshold ? kHugePage : kBufferAlignment; }

std::size_t rounded_up(std::size_t size) { return (size + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment; }

}  // namespace

namespace detail {
// Its reference count in the first 64 bytes; blocks follow.
struct BytesSlab {
  std::atomic<std::size_t> references;
  std::uint8_t* base() { return reinterpret_cast<std::uint8_t*>(this); }
};
static_assert(sizeof(BytesSlab) <= kBufferAlignment);
}  // namespace detail

void detail::release(BytesSlab* slab) {
  if (slab == nullptr || slab->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  slab->~BytesSlab();
  ::operator delete(slab, std::align_val_t{kHugePage});
}

void detail::release(BytesBlock* block) {
  if (block == nullptr || block->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  const std::size_t size = block->size;
  BytesSlab* slab = block->slab;
  block->~BytesBlock();
  if (slab != nullptr) return release(slab);
  ::operator delete(block, std::align_val_t{block_alignment(size)});
}

Result<UniqueBytes> BufferArena::allocate(std::size_t size) {
  if (size == 0 || size > kMaxCarved) return UniqueBytes::allocate(size);
  const std::size_t need = kBufferAlignment + rounded_up(size);
  if (slab_ == nullptr || used_ + need > kSlabSize) {
    reset();
    void* memory = ::operator new(kSlabSize, std::align_val_t{kHugePage}, std::nothrow);
    if (memory == nullptr) return std::unexpected(Error::io(OsError::from_errno(ENOMEM)));
    ::madvise(memory, kSlabSize, MADV_HUGEPAGE);  // advice only
    slab_ = new (memory) detail::BytesSlab{{1}};
    used_ = kBufferAlignment;
  }
  auto* block = new (slab_->base() + used_) detail::BytesBlock{{1}, size, slab_};
  slab_->references.fetch_add(1, std::memory_order_relaxed);
  used_ += need;
  std::memset(block->data() + size, 0, rounded_up(size) - size);
  return UniqueBytes(block);
}

Result<UniqueBytes> UniqueBytes::allocate(std::size_t size) {
  if (size == 0) return UniqueBytes(nullptr);
  // The header block plus the rounded data; refused before it can wrap.
  if (size > SIZE_MAX - 2 * kBufferAlignment) return std::unexpected(Error::io(OsError::from_errno(ENOMEM)));
  const std::size_t rounded = (size + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
  const std::size_t alignment = block_alignment(size);
  void* memory = ::operator new(kBufferAlignment + rounded, std::align_val_t{alignment}, std::nothrow);
  if (memory == nullptr) return std::unexpected(Error::io(OsError::from_errno(ENOMEM)));
  if (alignment == kHugePage) ::madvise(memory, kBufferAlignment + rounded, MADV_HUGEPAGE);  // advice only
  auto* block = new (memory) detail::BytesBlock{{1}, size, nullptr};
  std::memset(block->data() + size, 0, rounded - size);
  return UniqueBytes(block);
}

UniqueBytes& UniqueBytes::operator=(UniqueBytes&& other) noexcept {
  if (this != &other) {
    detail::release(block_);
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

Result<SharedBytes> SharedBytes::copy_of(std::span<const std::uint8_t> bytes) {
  VELMIR_TRY(auto unique, UniqueBytes::allocate(bytes.size()));
  if (!bytes.empty()) std::memcpy(unique.bytes().data(), bytes.data(), bytes.size());
  return std::move(unique).share();
}

}  // namespace velmir::io
