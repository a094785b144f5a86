/*
 * Keeps a shape and a buffer table in one reference-counted allocation, laid out as the Block
 * header, the dimensions, then the handles.
 */
#include "velmir/core/descriptor_arrays.hpp"

#include <memory>
#include <new>

namespace velmir::core {

DescriptorArrays::DescriptorArrays(std::span<const std::uint64_t> shape, std::span<const BufferHandle> buffers) {
  if (shape.empty() && buffers.empty()) return;
  void* memory = ::operator new(sizeof(Block) + shape.size_bytes() + buffers.size_bytes());
  block_ = new (memory) Block{{}, shape.size(), buffers.size()};
  std::uninitialized_copy(shape.begin(), shape.end(), block_->shape());
  std::uninitialized_copy(buffers.begin(), buffers.end(), reinterpret_cast<BufferHandle*>(block_->shape() + shape.size()));
}

void DescriptorArrays::release(Block* block) noexcept {
  // Only the call that drops the last reference goes on to destroy and free the block.
  if (block == nullptr || !block->references.release()) return;
  block->~Block();
  ::operator delete(block);
}

}  // namespace velmir::core
