/*
 * Builds descriptors from loose fields and derives copies with another composite member. create
 * runs its checks in a fixed order, so the first broken rule decides the error, and only then
 * moves the fields. The seldom used parts go through share, which stores them behind a pointer to
 * const, or as null when they equal the common set. A change to them therefore builds a new block.
 */
#include "velmir/core/tensor_descriptor.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "velmir/core/quantization.hpp"
#include "velmir/core/tag_space.hpp"

namespace velmir::core {
namespace {

// A composite head owns no data, so buffers, a byte offset and quantization are each refused; any
// other layout needs at least one buffer.
Result<void> check_buffer_table(const LayoutDescriptor& layout, std::span<const BufferHandle> buffers,
                                std::uint64_t byte_offset, bool has_quantization) {
  if (layout.holds<CompositeLayout>()) {
    if (!buffers.empty()) {
      // Capped before narrowing: 300 buffers are reported as 255, where a bare cast would give 44.
      const auto reported = static_cast<std::uint8_t>(std::min(buffers.size(), kMaxBufferCount));
      return std::unexpected(Error::composite_head_has_buffers(reported));
    }
    if (byte_offset != 0) return std::unexpected(Error::composite_head_has_byte_offset(byte_offset));
    if (has_quantization) return std::unexpected(Error::composite_head_has_quantization());
    return {};
  }
  if (buffers.empty()) return std::unexpected(Error::empty_buffer_table());
  if (buffers.size() > kMaxBufferCount) {
    return std::unexpected(Error::invalid_layout(
        fmt::format("buffer_count {} exceeds the maximum of 255 (uint8 ceiling)", buffers.size())));
  }
  return {};
}

Result<void> check_extension_type(ElementType element_type, bool has_section) {
  const std::uint8_t tag = element_type.tag();
  // The section must be present exactly when the type is an extension with a private tag; a
  // missing section and a surplus one both fail.
  const bool wants_section = element_type.is_extension() && is_private_tag(tag);
  if (has_section != wants_section) return std::unexpected(Error::extension_type_flag_mismatch(has_section, tag));
  return {};
}

Result<void> check_shard(const ShardDescriptor& shard, std::size_t rank, const LayoutDescriptor& layout) {
  // Only the rank is compared here. A shard that runs past its parent passes create and is refused
  // by encode, which calls validate_against_shape.
  VELMIR_CHECK(shard.check_rank(rank));
  if (layout.holds<CsfLayout>()) {
    return std::unexpected(Error::invalid_layout("CSF layout MUST NOT carry a shard descriptor (spec \u00a7 Sharding)"));
  }
  if (layout.holds<BlockPagedLayout>()) {
    return std::unexpected(
        Error::invalid_layout("block-paged layout MUST NOT carry a shard descriptor (spec \u00a7 Sharding)"));
  }
  return {};
}

// At most 24 bytes are decoded; only a block-paged layout looks inside the block.
Result<void> check_paged_quantization(const BlockPagedLayout& layout, std::span<const std::uint8_t> block) {
  // A block that fails to decode makes create fail too, but only for this layout.
  VELMIR_TRY(const QuantizationDescriptor quantization, QuantizationDescriptor::decode(block));
  return BlockPagedLayout::validate_quantization_compatibility(layout, quantization.scheme_tag(), quantization.axis(),
                                                               quantization.block_size());
}

}  // namespace

Result<TensorDescriptor> TensorDescriptor::create(DescriptorFields f) {
  VELMIR_CHECK(check_buffer_table(f.layout, f.buffers, f.byte_offset, f.quantization.has_value()));
  VELMIR_CHECK(check_extension_type(f.element_type, f.extension_type.has_value()));
  if (f.shard) VELMIR_CHECK(check_shard(*f.shard, f.shape.size(), f.layout));
  if (const auto* paged = f.layout.get_if<BlockPagedLayout>(); paged && f.quantization) {
    VELMIR_CHECK(check_paged_quantization(*paged, *f.quantization));
  }
  // The checks must be done by now: this moves the layout and the sections out of f. A new
  // descriptor starts without a composite member.
  auto rare = share(RareParts{std::move(f.layout), std::move(f.quantization), std::move(f.shard),
                              std::move(f.statistics), std::move(f.extension_type), std::nullopt});
  return TensorDescriptor(f.major_version, f.minor_version, f.element_type, f.shape, f.byte_offset, f.buffers,
                          std::move(rare));
}

std::shared_ptr<const TensorDescriptor::RareParts> TensorDescriptor::share(RareParts rare) {
  // Null stands for the common set, so a descriptor without rare parts costs no allocation.
  if (rare == common()) return nullptr;
  return std::make_shared<const RareParts>(std::move(rare));
}

TensorDescriptor TensorDescriptor::with_composite_member(std::optional<CompositeMemberDescriptor> member) const& {
  // The temporary copy selects the && overload below, which leaves this object unchanged.
  return TensorDescriptor(*this).with_composite_member(member);
}

TensorDescriptor TensorDescriptor::with_composite_member(std::optional<CompositeMemberDescriptor> member) && {
  if (composite_member() == member) return std::move(*this);
  // Works on a copy because the shared block is const and other descriptors may point to it.
  // Clearing the member can bring the parts back to the common set, and share then drops the
  // block.
  RareParts changed = rare();
  changed.composite_member = member;
  rare_ = share(std::move(changed));
  return std::move(*this);
}

}  // namespace velmir::core
