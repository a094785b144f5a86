#pragma once
// Byte buffers that readers hand out: one allocation each, 64-byte aligned, the
// length rounded up to a multiple of 64 (the tail zeroed), shared and immutable
// once filled. An empty buffer allocates nothing.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "velmir/io/error.hpp"

namespace velmir::io {

inline constexpr std::size_t kBufferAlignment = 64;

class SharedBytes;

class BufferArena;

namespace detail {
struct BytesSlab;
// Reference count and length, stored in the 64 bytes before the data: the
// first 64 bytes of an allocation of its own, or a stretch of a slab.
struct BytesBlock {
  std::atomic<std::size_t> references;
  std::size_t size;
  BytesSlab* slab;  // null for an allocation of its own
  std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(this) + kBufferAlignment; }
};
void release(BytesBlock* block);
void release(BytesSlab* slab);
}  // namespace detail

// The writable stage: filled once (typically by a read straight into it), then
// turned into SharedBytes without copying.
class UniqueBytes {
 public:
  // Allocation failure is Io carrying ENOMEM, as is a size whose rounding overflows.
  static Result<UniqueBytes> allocate(std::size_t size);

  UniqueBytes(UniqueBytes&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  UniqueBytes& operator=(UniqueBytes&& other) noexcept;
  UniqueBytes(const UniqueBytes&) = delete;
  UniqueBytes& operator=(const UniqueBytes&) = delete;
  ~UniqueBytes() { detail::release(block_); }

  std::span<std::uint8_t> bytes() { return block_ ? std::span(block_->data(), block_->size) : std::span<std::uint8_t>(); }
  std::size_t size() const { return block_ ? block_->size : 0; }

  SharedBytes share() &&;

 private:
  friend class BufferArena;
  explicit UniqueBytes(detail::BytesBlock* block) : block_(block) {}
  detail::BytesBlock* block_ = nullptr;
};

class SharedBytes {
 public:
  SharedBytes() = default;
  SharedBytes(const SharedBytes& other) noexcept : block_(other.block_) { retain(); }
  SharedBytes(SharedBytes&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  SharedBytes& operator=(SharedBytes other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~SharedBytes() { detail::release(block_); }

  // A copy of `bytes` in a new allocation.
  static Result<SharedBytes> copy_of(std::span<const std::uint8_t> bytes);

  std::span<const std::uint8_t> bytes() const {
    return block_ ? std::span<const std::uint8_t>(block_->data(), block_->size) : std::span<const std::uint8_t>();
  }
  const std::uint8_t* data() const { return block_ ? block_->data() : nullptr; }
  std::size_t size() const { return block_ ? block_->size : 0; }
  bool empty() const { return size() == 0; }
  // The allocated length: size rounded up to a multiple of 64.
  std::size_t capacity() const { return (size() + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment; }

 private:
  friend class UniqueBytes;
  explicit SharedBytes(detail::BytesBlock* block) : block_(block) {}
  void retain() {
    if (block_) block_->references.fetch_add(1, std::memory_order_relaxed);
  }
  detail::BytesBlock* block_ = nullptr;
};

inline SharedBytes UniqueBytes::share() && { return SharedBytes(std::exchange(block_, nullptr)); }

// Hands out small buffers carved one after another from slabs of 2 MiB: one
// allocation, and with huge pages one page fault, per slab rather than per
// buffer. Each buffer holds its slab, so a slab is freed with the last of its
// buffers; one buffer kept alive keeps its whole slab. Larger buffers get an
// allocation of their own. Not for use from several threads at once.
class BufferArena {
 public:
  BufferArena() = default;
  BufferArena(BufferArena&& other) noexcept
      : slab_(std::exchange(other.slab_, nullptr)), used_(std::exchange(other.used_, 0)) {}
  BufferArena& operator=(BufferArena&& other) noexcept {
    if (this != &other) {
      reset();
      slab_ = std::exchange(other.slab_, nullptr);
      used_ = std::exchange(other.used_, 0);
    }
    return *this;
  }
  ~BufferArena() { detail::release(slab_); }

  // As UniqueBytes::allocate.
  Result<UniqueBytes> allocate(std::size_t size);
  // Lets go of the current slab; buffers handed out keep theirs.
  void reset() {
    detail::release(std::exchange(slab_, nullptr));
    used_ = 0;
  }

  static constexpr std::size_t kSlabSize = std::size_t{2} << 20;
  // Buffers up to this size are carved from slabs.
  static constexpr std::size_t kMaxCarved = std::size_t{64} << 10;

 private:
  detail::BytesSlab* slab_ = nullptr;
  std::size_t used_ = 0;
};

}  // namespace velmir::io
