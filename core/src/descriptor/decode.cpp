// The descriptor reader. Checks run in a fixed order and the first failure is
// returned; every read goes through one cursor bounded by the smaller of the
// input and descriptor_length, so a short input is DescriptorTruncated at the
// first read that does not fit.

#include <algorithm>

#include "descriptor/codec_errors.hpp"
#include "velmir/core/descriptor_format.hpp"
#include "velmir/core/layout_payload.hpp"
#include "velmir/core/tensor_descriptor.hpp"

namespace velmir::core {
namespace {

// One 16-byte buffer-table entry, checked in the order of BufferHandle::create
// after its own bytes; the memory class read is kept.
Result<BufferHandle> decode_buffer(ByteCursor& cursor) {
  VELMIR_TRY(const auto entry, cursor.read_bytes(kBufferEntrySize));
  ByteCursor r(entry);
  VELMIR_TRY(const std::uint64_t byte_size, r.read_u64_le());
  VELMIR_TRY(const std::uint32_t alignment, r.read_u32_le());
  VELMIR_TRY(const std::uint8_t device_byte, r.read_u8());
  VELMIR_TRY(const std::uint8_t sync_byte, r.read_u8());
  VELMIR_TRY(const std::uint8_t memory_byte, r.read_u8());
  VELMIR_TRY(const std::uint8_t reserved, r.read_u8());
  if (reserved != 0) return std::unexpected(Error::reserved_bytes_non_zero("buffer_handle._reserved"));
  VELMIR_TRY(const DeviceTag device, DeviceTag::from_byte(device_byte));
  VELMIR_TRY(const SyncMode sync_mode, sync_mode_from_byte(sync_byte));
  VELMIR_TRY(const MemoryClass memory_class, MemoryClass::from_byte(memory_byte));
  VELMIR_CHECK(BufferHandle::create(byte_size, alignment, device, sync_mode));
  return BufferHandle::from_wire(byte_size, alignment, device, sync_mode, memory_class);
}

}  // namespace

Result<TensorDescriptor> TensorDescriptor::decode(std::span<const std::uint8_t> bytes) {
  ByteCursor cursor(bytes);
  if (cursor.remaining() < kDescriptorPreambleSize) {
    return std::unexpected(Error::descriptor_truncated(0, kDescriptorPreambleSize, cursor.remaining()));
  }
  VELMIR_TRY(const auto magic, cursor.read_bytes(kDescriptorMagic.size()));
  if (!std::equal(magic.begin(), magic.end(), kDescriptorMagic.begin())) {
    return std::unexpected(Error::invalid_magic({magic[0], magic[1], magic[2], magic[3]}));
  }
  VELMIR_TRY(const std::uint8_t major, cursor.read_u8());
  VELMIR_TRY(const std::uint8_t minor, cursor.read_u8());
  if (major > kDescriptorMaxMajorVersion) return std::unexpected(Error::unsupported_descriptor_version(major, minor));
  VELMIR_TRY(const std::uint32_t length, cursor.read_u32_le());
  if (length < kDescriptorHeaderSize) return std::unexpected(Error::descriptor_too_short(length));
  // Bytes past descriptor_length belong to whatever follows and are never read.
  cursor.set_end(length);

  VELMIR_TRY(const std::uint32_t flags, cursor.read_u32_le());
  if (flags & kReservedDescriptorFlags) {
    return std::unexpected(Error::reserved_descriptor_flag_bits_set(flags, kReservedDescriptorFlags));
  }
  VELMIR_TRY(const std::uint8_t type_tag, cursor.read_u8());
  VELMIR_TRY(const ElementType element_type, ElementType::from_tag(type_tag));
  VELMIR_TRY(const std::uint8_t layout_tag, cursor.read_u8());
  VELMIR_TRY(const std::uint32_t rank, cursor.read_u32_le());
  if (rank > kDescriptorMaxRank) return std::unexpected(Error::rank_exceeds_maximum(rank, kDescriptorMaxRank));

  VELMIR_TRY(auto shape, cursor.read_le_sequence<std::uint64_t>(rank));
  VELMIR_TRY(const std::uint64_t byte_offset, cursor.read_u64_le());
  VELMIR_TRY(auto layout, decode_layout_payload(layout_tag, rank, cursor, 0));

  const bool has_extension_type = (flags & kHasExtensionType) != 0;
  if (element_type.is_extension() != has_extension_type) {
    return std::unexpected(Error::extension_type_flag_mismatch(has_extension_type, type_tag));
  }

  VELMIR_TRY(const std::uint8_t buffer_count, cursor.read_u8());
  if (buffer_count == 0 && !layout.holds<CompositeLayout>()) return std::unexpected(Error::empty_buffer_table());
  std::vector<BufferHandle> buffers;
  buffers.reserve(buffer_count);  // at most 255 entries
  for (std::size_t i = 0; i < buffer_count; ++i) {
    VELMIR_TRY(auto buffer, decode_buffer(cursor));
    buffers.push_back(buffer);
  }

  std::optional<std::vector<std::uint8_t>> quantization;
  if (flags & kHasQuantization) {
    VELMIR_TRY(const std::uint32_t block_length, cursor.read_u32_le());
    // Copied only once its bytes are known to be present.
    VELMIR_TRY(const auto block, cursor.read_bytes(block_length));
    quantization.emplace(block.begin(), block.end());
  }
  std::optional<ShardDescriptor> shard;
  if (flags & kHasShard) {
    VELMIR_TRY(shard, ShardDescriptor::decode_from(cursor, rank));
    VELMIR_CHECK(shard->validate_against_shape(shape));
  }
  std::optional<Statistics> statistics;
  if (flags & kHasStatistics) {
    VELMIR_TRY(statistics, Statistics::decode_from(cursor));
  }
  std::optional<ExtensionTypeDescriptor> extension_type;
  if (has_extension_type) {
    VELMIR_TRY(extension_type, ExtensionTypeDescriptor::decode_from(cursor));
  }
  std::optional<CompositeMemberDescriptor> member;
  if (flags & kHasCompositeMember) {
    VELMIR_TRY(member, CompositeMemberDescriptor::decode_from(cursor));
  }

  if (minor == 0) {
    if (cursor.position() != length) return std::unexpected(Error::descriptor_length_mismatch(length, cursor.position()));
  } else {
    // A later minor version may append fields; they must still be present.
    VELMIR_CHECK(cursor.read_bytes(length - cursor.position()));
  }

  VELMIR_TRY(auto descriptor,
             create(major, minor, element_type, std::move(shape), byte_offset, std::move(layout), std::move(buffers),
                    std::move(quantization), std::move(shard), std::move(statistics), std::move(extension_type)));
  if (!member) return descriptor;
  if (descriptor.is_composite_head()) return std::unexpected(composite_head_with_member_section());
  return std::move(descriptor).with_composite_member(member);
}

}  // namespace velmir::core
