/*
 * Checks the members of a composite one at a time against its head, then the whole set at the end.
 * Creation copies from the head what the later checks need; each pushed member is judged by the
 * composition rule, and a partition member also leaves its box in two flat arrays; finishing
 * compares the counts and, for a partition, tests those boxes for overlaps and gaps. The count of
 * accepted members doubles as the index of the next one, so an overlay's base must be pushed
 * first.
 */
#include "velmir/core/composite_validator.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "composite/box_overlap.hpp"
#include "composite/exact_volume.hpp"
#include "velmir/core/shape.hpp"

namespace velmir::core {
namespace {

// A group's members are never compared with the head's shape, so its head alone may keep dynamic
// dimensions.
bool needs_static_shape(CompositionRule rule) { return rule.kind() != CompositionRule::Kind::Group; }

// Reads the composite section without testing for it, so the caller must already know that the
// member has one.
bool is_base(const TensorDescriptor& member) {
  return member.composite_member()->member_role == MemberRole::Base;
}

}  // namespace

Result<CompositeValidator> CompositeValidator::create(const TensorDescriptor& head) {
  const CompositeLayout* composite = head.composite_layout();
  if (composite == nullptr) {
    return std::unexpected(Error::invalid_layout(
        fmt::format("composite head's layout_tag must be 0x0B (Composite), got 0x{:02X}", head.layout().tag())));
  }
  const auto shape = head.shape();
  if (needs_static_shape(composite->composition_rule) && std::any_of(shape.begin(), shape.end(), is_dynamic)) {
    return std::unexpected(Error::invalid_layout(
        "partition/overlay composite head shape MUST NOT contain a DYNAMIC dimension (coverage/volume math "
        "requires a fully static shape)"));
  }
  return CompositeValidator(std::vector<std::uint64_t>(shape.begin(), shape.end()), composite->member_count,
                            composite->composition_rule, head.element_type().tag());
}

// A rejected member returns before its box is stored and before the count grows, so the count and
// the box arrays stay in step.
Result<void> CompositeValidator::push_member(const TensorDescriptor& member) {
  if (rule_.kind() == CompositionRule::Kind::Group) {
    if (member.composite_member()) {
      return std::unexpected(Error::composite_member_flag_mismatch(rule_.rule_byte(), true));
    }
  } else {
    VELMIR_CHECK(push_partition_or_overlay(member));
  }
  ++accepted_;
  return {};
}

Result<void> CompositeValidator::push_partition_or_overlay(const TensorDescriptor& member) {
  const std::size_t index = accepted_;
  const auto& shard = member.shard();
  if (!shard) return std::unexpected(Error::composite_member_missing_shard(index));
  // Equality includes the rank, so every member that passes has a parent of exactly the head's
  // rank.
  if (!std::ranges::equal(shard->parent_shape(), head_shape_)) {
    return std::unexpected(Error::composite_member_parent_shape_mismatch(index));
  }
  // The parent is the head's shape here, so this is the bounds rule on every head dimension.
  VELMIR_CHECK(shard->validate_against_shape(member.shape()));
  // A quantized member stores another type than the one it stands for.
  if (!member.quantization() && member.element_type().tag() != head_type_tag_) {
    return std::unexpected(Error::composite_member_type_mismatch(index, member.element_type().tag(), head_type_tag_));
  }

  const bool has_section = member.composite_member().has_value();
  if (rule_.kind() == CompositionRule::Kind::Partition) {
    if (has_section) return std::unexpected(Error::composite_member_flag_mismatch(rule_.rule_byte(), true));
    const auto offset = shard->shard_offset();
    const auto extent = member.shape();
    // Box i fills entries i * rank up to (i + 1) * rank of both arrays: under a head of rank 2,
    // box 3 starts at entry 6.
    box_offsets_.insert(box_offsets_.end(), offset.begin(), offset.end());
    box_extents_.insert(box_extents_.end(), extent.begin(), extent.end());
    return {};
  }

  if (!has_section) return std::unexpected(Error::composite_member_flag_mismatch(rule_.rule_byte(), false));
  // Index 0 has to be the base and no later index may be, which leaves an overlay with exactly
  // one.
  if (index == 0) {
    if (!is_base(member)) return std::unexpected(Error::composite_overlay_base_not_first());
    const auto offset = shard->shard_offset();
    const bool at_origin = std::all_of(offset.begin(), offset.end(), [](std::uint64_t o) { return o == 0; });
    if (!at_origin || !std::ranges::equal(member.shape(), head_shape_)) {
      return std::unexpected(Error::composite_overlay_base_not_spanning());
    }
  } else if (is_base(member)) {
    return std::unexpected(Error::composite_overlay_base_not_first());
  }
  return {};
}

// The overlap search has to come first, since volumes alone prove nothing: in a head of shape [4],
// two boxes both spanning [0, 2) add up to 4 yet leave [2, 4) uncovered.
Result<void> CompositeValidator::check_partition() const {
  const std::size_t rank = head_shape_.size();
  const auto extent = [&](std::size_t box) { return std::span(box_extents_).subspan(box * rank, rank); };
  // The pair reported is the first by (a, b), as a scan over all pairs meets it.
  if (const auto pair = first_overlapping_pair(accepted_, rank, box_offsets_, box_extents_))
    return std::unexpected(Error::composite_partition_overlap(pair->a, pair->b));
  // The boxes are disjoint and inside the head, so they cover it exactly when
  // their volumes add up to its volume. The arithmetic is exact, so that no
  // partition is too large to be checked.
  ExactVolume covered;
  // With no members the sum stays zero, which equals the head's volume only when a head dimension
  // is 0.
  for (std::size_t box = 0; box < accepted_; ++box) covered.add(ExactVolume::of(extent(box)));
  if (covered != ExactVolume::of(head_shape_)) return std::unexpected(Error::composite_partition_gap());
  return {};
}

Result<void> CompositeValidator::finish() && {
  if (accepted_ != member_count_) return std::unexpected(Error::composite_member_count_mismatch(member_count_, accepted_));
  switch (rule_.kind()) {
    case CompositionRule::Kind::Partition: return check_partition();
    case CompositionRule::Kind::Overlay:
      // The counts already agree here, so this is reached only when the head itself declares zero
      // members.
      if (accepted_ == 0) return std::unexpected(Error::composite_overlay_empty());
      return {};
    case CompositionRule::Kind::Group: return {};
  }
  return {};
}

}  // namespace velmir::core
