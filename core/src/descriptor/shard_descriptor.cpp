/*
 * Holds the bounds rules that tie a shard to the tensor it was cut from. create pairs the two
 * lists, check_rank compares their length with the tensor's rank, and validate_against_shape adds
 * the test of each dimension's extent.
 */
#include "velmir/core/shard_descriptor.hpp"

#include <fmt/format.h>

#include "velmir/core/shape.hpp"

namespace velmir::core {

Result<ShardDescriptor> ShardDescriptor::create(std::vector<std::uint64_t> parent_shape,
                                                std::vector<std::uint64_t> shard_offset) {
  // Equal lengths here let the loop in validate_against_shape index both lists with one d.
  if (parent_shape.size() != shard_offset.size()) {
    return std::unexpected(Error::invalid_shape(fmt::format("shard: parent_shape.len() ({}) != shard_offset.len() ({})",
                                                            parent_shape.size(), shard_offset.size())));
  }
  return ShardDescriptor(std::move(parent_shape), std::move(shard_offset));
}

Result<void> ShardDescriptor::check_rank(std::size_t rank) const {
  if (parent_shape_.size() != rank) {
    return std::unexpected(Error::invalid_shape(
        fmt::format("shard.parent_shape.len() ({}) != shape.rank() ({})", parent_shape_.size(), rank)));
  }
  return {};
}

Result<void> ShardDescriptor::validate_against_shape(std::span<const std::uint64_t> shape) const {
  // Must come first, since the loop reads shape[d] for each parent dimension.
  VELMIR_CHECK(check_rank(shape.size()));
  for (std::size_t d = 0; d < parent_shape_.size(); ++d) {
    // With parent 10 and size 4, offset 6 fits (4 <= 10 - 6) and offset 7 does not (4 > 3).
    // Testing offset <= parent first keeps the subtraction from wrapping.
    const std::uint64_t offset = shard_offset_[d], size = shape[d], parent = parent_shape_[d];
    // A size left open fits only a parent left open. Otherwise the exact sum
    // counts: capped at 2^64 - 1 it would pass a parent of that extent.
    const bool fits = is_dynamic(size) ? is_dynamic(parent) : offset <= parent && size <= parent - offset;
    if (!fits) {
      return std::unexpected(Error::shard_out_of_bounds(d, shard_offset_[d], shape[d], parent_shape_[d]));
    }
  }
  return {};
}

}  // namespace velmir::core
