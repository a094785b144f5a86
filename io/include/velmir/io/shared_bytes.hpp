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

namespace detail {
// Reference count and length, stored in the first 64 bytes of the allocation.
struct BytesBlock {
  std::atomic<std::size_t> references;
  std::size_t size;
  std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(this) + kBufferAlignment; }
};
void release(BytesBlock* block);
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

}  // namespace velmir::io
