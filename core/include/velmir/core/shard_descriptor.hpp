#pragma once
// Where a tensor lies inside a larger logical tensor.

#include <cstdint>
#include <span>
#include <vector>

#include "velmir/core/byte_cursor.hpp"
#include "velmir/core/error.hpp"

namespace velmir::core {

class ShardDescriptor {
 public:
  // The two sequences must be equally long.
  static Result<ShardDescriptor> create(std::vector<std::uint64_t> parent_shape,
                                        std::vector<std::uint64_t> shard_offset);
  // Reads rank x u64 parent_shape, then rank x u64 shard_offset.
  static Result<ShardDescriptor> decode_from(ByteCursor& cursor, std::size_t rank);

  std::span<const std::uint64_t> parent_shape() const { return parent_shape_; }
  std::span<const std::uint64_t> shard_offset() const { return shard_offset_; }
  std::size_t rank() const { return parent_shape_.size(); }

  // InvalidShape when the tensor's rank differs from the shard's.
  Result<void> check_rank(std::size_t rank) const;
  // The rank check, then on each dimension in order: offset + size (saturating)
  // must not exceed the parent.
  Result<void> validate_against_shape(std::span<const std::uint64_t> shape) const;

  friend bool operator==(const ShardDescriptor&, const ShardDescriptor&) = default;

 private:
  ShardDescriptor(std::vector<std::uint64_t> parent_shape, std::vector<std::uint64_t> shard_offset)
      : parent_shape_(std::move(parent_shape)), shard_offset_(std::move(shard_offset)) {}

  std::vector<std::uint64_t> parent_shape_;
  std::vector<std::uint64_t> shard_offset_;
};

}  // namespace velmir::core
