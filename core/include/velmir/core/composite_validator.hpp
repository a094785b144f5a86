#pragma once
// The incremental check of a composite: created from its head, fed each member
// in order, finished once. Every writer and reader of composites runs it.

#include <cstdint>
#include <vector>

#include "velmir/core/composition_rule.hpp"
#include "velmir/core/error.hpp"
#include "velmir/core/tensor_descriptor.hpp"

namespace velmir::core {

class CompositeValidator {
 public:
  // The head must be a composite head; a partition or overlay head must have a
  // fully static shape. Nothing is reserved for the declared member count.
  static Result<CompositeValidator> create(const TensorDescriptor& head);

  // Checks one member against the rule; counts it on success, changes nothing
  // on failure. A partition keeps the member's box: memory grows by one box
  // per accepted member.
  Result<void> push_member(const TensorDescriptor& member);

  // The declared count, then for a partition disjoint boxes that exactly cover
  // the head (the first overlapping pair by member order is reported; near
  // O(n log n) in the members, see box_overlap.hpp), for an overlay at least
  // one member. Consumes the validator.
  Result<void> finish() &&;

  std::size_t members_accepted() const { return accepted_; }

 private:
  CompositeValidator(std::vector<std::uint64_t> head_shape, std::uint32_t member_count, CompositionRule rule,
                     std::uint8_t head_type_tag)
      : head_shape_(std::move(head_shape)), member_count_(member_count), rule_(rule),
        head_type_tag_(head_type_tag) {}

  Result<void> push_partition_or_overlay(const TensorDescriptor& member);
  Result<void> check_partition() const;

  std::vector<std::uint64_t> head_shape_;
  std::uint32_t member_count_;
  CompositionRule rule_;
  std::uint8_t head_type_tag_;
  std::size_t accepted_ = 0;
  // Partition boxes, one row of head-rank entries per accepted member: the
  // member's shard_offset and its shape.
  std::vector<std::uint64_t> box_offsets_;
  std::vector<std::uint64_t> box_extents_;
};

}  // namespace velmir::core
