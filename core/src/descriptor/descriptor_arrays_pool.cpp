/*
 * Lets descriptors with equal arrays share them through a fixed table of slots indexed by a hash
 * of the contents.
 */
#include "velmir/core/descriptor_arrays_pool.hpp"

#include <cstdint>

#include "velmir/core/buffer_handle_hash.hpp"

namespace velmir::core {
namespace {

// Equal arrays give equal values; the slots need nothing stronger.
std::uint64_t arrays_hash(const DescriptorArrays& arrays) {
  std::uint64_t hash = arrays.shape().size();
  const auto mix = [&](std::uint64_t value) { hash = (hash ^ value) * 0x9E3779B97F4A7C15ULL + (hash >> 29); };
  for (const std::uint64_t dimension : arrays.shape()) mix(dimension);
  for (const BufferHandle& handle : arrays.buffers()) mix(buffer_handle_hash(handle));
  return hash;
}

}  // namespace

TensorDescriptor DescriptorArraysPool::share(TensorDescriptor descriptor) {
  // Different arrays can hash to one slot, so the comparison decides; on a mismatch the newcomer
  // replaces what the slot held.
  DescriptorArrays& slot = slots_[arrays_hash(descriptor.arrays_) % kSlots];
  if (slot == descriptor.arrays_)
    descriptor.arrays_ = slot;
  else
    slot = descriptor.arrays_;
  return descriptor;
}

}  // namespace velmir::core
