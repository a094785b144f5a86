// The descriptor writer. Everything it returns is accepted by decode: values
// the reader would refuse are refused here with the reader's error, at the
// point of the body where the reader meets them, so a descriptor with several
// faults gets the same first error from both, and a save cannot succeed where
// the later load would fail.

#include <fmt/format.h>

#include "descriptor/codec_errors.hpp"
#include "velmir/core/descriptor_format.hpp"
#include "velmir/core/layout_payload.hpp"
#include "velmir/core/tensor_descriptor.hpp"

namespace velmir::core {
namespace {

constexpr std::size_t kInitialCapacity = 128;

std::uint32_t section_flags(const TensorDescriptor& d) {
  std::uint32_t flags = 0;
  if (d.quantization()) flags |= kHasQuantization;
  if (d.shard()) flags |= kHasShard;
  if (d.extension_type()) flags |= kHasExtensionType;
  if (d.statistics()) flags |= kHasStatistics;
  if (d.composite_member()) flags |= kHasCompositeMember;
  return flags;
}

void write_buffer(ByteWriter& out, const BufferHandle& b) {
  out.u64_le(b.byte_size());
  out.u32_le(b.alignment());
  out.u8(b.device().byte());
  out.u8(sync_mode_byte(b.sync_mode()));
  out.u8(b.memory_class().byte());
  out.u8(0);  // buffer_handle._reserved
}

Result<void> write_statistics(ByteWriter& out, const Statistics& s) {
  if (s.computed_mask > Statistics::kKnownMask) {
    return std::unexpected(Error::statistics_reserved_mask_bits_set(s.computed_mask));
  }
  // Every field is written whatever the mask says.
  out.u32_le(s.computed_mask);
  out.zeros(4);
  out.u64_le(s.nnz);
  for (double v : {s.sparsity_ratio, s.value_min, s.value_max, s.value_abs_max, s.value_mean, s.value_stddev}) {
    out.f64_le(v);
  }
  out.u8(s.nm_n);
  out.u8(s.nm_m);
  out.u8(s.has_nan ? 1 : 0);
  out.u8(s.has_inf ? 1 : 0);
  out.zeros(4);
  return {};
}

}  // namespace

Result<std::vector<std::uint8_t>> TensorDescriptor::encode() const {
  if (major_version_ > kDescriptorMaxMajorVersion) {
    return std::unexpected(Error::unsupported_descriptor_version(major_version_, minor_version_));
  }
  if (rank() > kDescriptorMaxRank) {
    const auto rank32 = rank() > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(rank());
    return std::unexpected(Error::rank_exceeds_maximum(rank32, kDescriptorMaxRank));
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kInitialCapacity);
  ByteWriter out(bytes);

  out.bytes(kDescriptorMagic);
  out.u8(major_version_);
  out.u8(minor_version_);
  out.u32_le(0);  // descriptor_length, patched at the end
  out.u32_le(section_flags(*this));
  out.u8(element_type_.tag());
  out.u8(layout().tag());
  out.u32_le(static_cast<std::uint32_t>(rank()));

  out.le_sequence<std::uint64_t>(shape());
  out.u64_le(byte_offset_);
  VELMIR_CHECK(encode_layout_payload(layout(), rank(), out));

  const auto table = buffers();
  if (table.size() > kMaxBufferCount) {
    return std::unexpected(Error::invalid_layout(
        fmt::format("buffer_count {} exceeds the maximum of 255 (uint8 ceiling)", table.size())));
  }
  out.u8(static_cast<std::uint8_t>(table.size()));
  for (const BufferHandle& b : table) write_buffer(out, b);

  const RareParts& sections = rare();
  if (sections.quantization) {
    // A block beyond 4 GiB makes the total too long, refused below.
    out.u32_le(static_cast<std::uint32_t>(sections.quantization->size()));
    out.bytes(*sections.quantization);
  }
  if (sections.shard) {
    // The reader checks the shard against the shape where it reads the section.
    VELMIR_CHECK(sections.shard->validate_against_shape(shape()));
    out.le_sequence(sections.shard->parent_shape());
    out.le_sequence(sections.shard->shard_offset());
  }
  if (sections.statistics) VELMIR_CHECK(write_statistics(out, *sections.statistics));
  if (sections.extension_type) sections.extension_type->encode_into(out);
  if (sections.composite_member) {
    if (is_composite_head()) return std::unexpected(composite_head_with_member_section());
    out.u8(static_cast<std::uint8_t>(sections.composite_member->member_role));
    out.zeros(kCompositeMemberSectionSize - 1);
  }

  if (bytes.size() > UINT32_MAX) return std::unexpected(Error::descriptor_length_mismatch(UINT32_MAX, bytes.size()));
  out.patch_u32_le(kDescriptorLengthOffset, static_cast<std::uint32_t>(bytes.size()));
  return bytes;
}

}  // namespace velmir::core
