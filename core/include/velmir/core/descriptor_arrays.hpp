#pragma once
// A descriptor's shape and buffer table in one immutable allocation that copies
// share by reference count: one allocation where two vectors took two, and
// copying a descriptor allocates nothing. Nothing is allocated when both are
// empty.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "velmir/core/buffer_handle.hpp"
#include "velmir/core/reference_count.hpp"

namespace velmir::core {

class DescriptorArrays {
 public:
  DescriptorArrays() = default;
  // Throws std::bad_alloc, as the vectors it stands for would.
  DescriptorArrays(std::span<const std::uint64_t> shape, std::span<const BufferHandle> buffers);
  DescriptorArrays(const DescriptorArrays& other) noexcept : block_(other.block_) {
    if (block_) block_->references.retain();
  }
  DescriptorArrays(DescriptorArrays&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  DescriptorArrays& operator=(DescriptorArrays other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~DescriptorArrays() { release(block_); }

  std::span<const std::uint64_t> shape() const {
    if (!block_) return {};
    return {block_->shape(), block_->rank};
  }
  std::span<const BufferHandle> buffers() const {
    if (!block_) return {};
    return {reinterpret_cast<const BufferHandle*>(block_->shape() + block_->rank), block_->buffer_count};
  }

  // By value; arrays sharing one block are equal without a look at it.
  friend bool operator==(const DescriptorArrays& a, const DescriptorArrays& b) {
    return a.block_ == b.block_ ||
           (std::ranges::equal(a.shape(), b.shape()) && std::ranges::equal(a.buffers(), b.buffers()));
  }

 private:
  static_assert(std::is_trivially_copyable_v<BufferHandle> && std::is_trivially_destructible_v<BufferHandle>);
  static_assert(alignof(BufferHandle) <= alignof(std::uint64_t));

  // The dimensions, then the buffer handles, follow the header.
  struct Block {
    ReferenceCount<> references;
    std::size_t rank;
    std::size_t buffer_count;
    std::uint64_t* shape() { return reinterpret_cast<std::uint64_t*>(this + 1); }
  };
  static_assert(sizeof(Block) % alignof(std::uint64_t) == 0);

  static void release(Block* block) noexcept;

  Block* block_ = nullptr;
};

}  // namespace velmir::core
