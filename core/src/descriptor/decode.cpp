// The descriptor reader. Checks run in a fixed order and the first failure is
// returned; every read goes through one cursor bounded by the smaller of the
// input and descriptor_length, so a short input is DescriptorTruncated at the
// first read that does not fit. Each phase is its own function, which also
// keeps the compiler from treating the later phases as rarely run.

#include <algorithm>

#include "descriptor/codec_errors.hpp"
#include "velmir/core/descriptor_format.hpp"
#include "velmir/core/layout_payload.hpp"
#include "velmir/core/tensor_descriptor.hpp"

namespace velmir::core {
namespace {

struct Header {
  std::uint8_t major;
  std::uint8_t minor;
  std::uint32_t length;
  std::uint32_t flags;
  std::uint8_t type_tag;
  ElementType element_type;
  std::uint8_t layout_tag;
  std::uint32_t rank;
};

// Magic, versions and length, then the cursor is bounded by descriptor_length
// (bytes past it belong to whatever follows); then flags, types and rank.
Result<Header> read_header(ByteCursor& cursor) {
  if (cursor.remaining() < kDescriptorPreambleSize) [[unlikely]] {
    return std::unexpected(Error::descriptor_truncated(0, kDescriptorPreambleSize, cursor.remaining()));
  }
  VELMIR_TRY(const auto magic, cursor.read_bytes(kDescriptorMagic.size()));
  if (!std::equal(magic.begin(), magic.end(), kDescriptorMagic.begin())) [[unlikely]] {
    return std::unexpected(Error::invalid_magic({magic[0], magic[1], magic[2], magic[3]}));
  }
  VELMIR_TRY(const std::uint8_t major, cursor.read_u8());
  VELMIR_TRY(const std::uint8_t minor, cursor.read_u8());
  if (major > kDescriptorMaxMajorVersion) [[unlikely]] {
    return std::unexpected(Error::unsupported_descriptor_version(major, minor));
  }
  VELMIR_TRY(const std::uint32_t length, cursor.read_u32_le());
  if (length < kDescriptorHeaderSize) [[unlikely]] return std::unexpected(Error::descriptor_too_short(length));
  cursor.set_end(length);

  VELMIR_TRY(const std::uint32_t flags, cursor.read_u32_le());
  if (flags & kReservedDescriptorFlags) [[unlikely]] {
    return std::unexpected(Error::reserved_descriptor_flag_bits_set(flags, kReservedDescriptorFlags));
  }
  VELMIR_TRY(const std::uint8_t type_tag, cursor.read_u8());
  VELMIR_TRY(const ElementType element_type, ElementType::from_tag(type_tag));
  VELMIR_TRY(const std::uint8_t layout_tag, cursor.read_u8());
  VELMIR_TRY(const std::uint32_t rank, cursor.read_u32_le());
  if (rank > kDescriptorMaxRank) [[unlikely]] {
    return std::unexpected(Error::rank_exceeds_maximum(rank, kDescriptorMaxRank));
  }
  return Header{major, minor, length, flags, type_tag, element_type, layout_tag, rank};
}

// One 16-byte entry (size u64, alignment u32, device, sync mode, memory class,
// reserved): the checks of its own bytes, then those of BufferHandle::create in
// its order. The memory class read is kept.
Result<void> read_buffer(ByteCursor& cursor, std::vector<BufferHandle>& buffers) {
  VELMIR_TRY(const auto entry, cursor.read_bytes(kBufferEntrySize));
  const std::uint8_t* p = entry.data();
  const auto byte_size = ByteCursor::load_le<std::uint64_t>(p);
  const auto alignment = ByteCursor::load_le<std::uint32_t>(p + 8);
  // The checks below depend only on bytes 8-15 and on whether the buffer is
  // empty; an entry that repeats the previous one there (index buffers beside
  // their data buffer) passes them as that one did.
  if (!buffers.empty()) {
    const BufferHandle& last = buffers.back();
    if ((last.byte_size() == 0) == (byte_size == 0) && last.alignment() == alignment && p[15] == 0 &&
        last.device().byte() == p[12] && sync_mode_byte(last.sync_mode()) == p[13] &&
        last.memory_class().byte() == p[14]) {
      buffers.push_back(
          BufferHandle::from_wire(byte_size, alignment, last.device(), last.sync_mode(), last.memory_class()));
      return {};
    }
  }
  if (p[15] != 0) [[unlikely]] return std::unexpected(Error::reserved_bytes_non_zero("buffer_handle._reserved"));
  VELMIR_TRY(const DeviceTag device, DeviceTag::from_byte(p[12]));
  VELMIR_TRY(const SyncMode sync_mode, sync_mode_from_byte(p[13]));
  VELMIR_TRY(const MemoryClass memory_class, MemoryClass::from_byte(p[14]));
  // BufferHandle::create's rules, without building the handle twice.
  VELMIR_CHECK(check_buffer_alignment(byte_size, alignment));
  if (sync_mode != SyncMode::ProducerSynced && device == DeviceTag::cpu()) [[unlikely]] {
    return std::unexpected(Error::invalid_sync_mode(sync_mode_byte(sync_mode)));
  }
  buffers.push_back(BufferHandle::from_wire(byte_size, alignment, device, sync_mode, memory_class));
  return {};
}

// The count, then every entry; only a composite head may have none.
Result<std::vector<BufferHandle>> read_buffer_table(ByteCursor& cursor, bool composite_head) {
  VELMIR_TRY(const std::uint8_t count, cursor.read_u8());
  if (count == 0 && !composite_head) [[unlikely]] return std::unexpected(Error::empty_buffer_table());
  std::vector<BufferHandle> buffers;
  // No more entries than the bytes left can hold: a hostile count allocates nothing extra.
  buffers.reserve(std::min<std::size_t>(count, cursor.remaining() / kBufferEntrySize));
  for (std::size_t i = 0; i < count; ++i) VELMIR_CHECK(read_buffer(cursor, buffers));
  return buffers;
}

struct Sections {
  std::optional<std::vector<std::uint8_t>> quantization;
  std::optional<ShardDescriptor> shard;
  std::optional<Statistics> statistics;
  std::optional<ExtensionTypeDescriptor> extension_type;
  std::optional<CompositeMemberDescriptor> member;
};

// The optional sections in body order, each exactly when its flag is set.
Result<void> read_sections(ByteCursor& cursor, std::uint32_t flags, std::span<const std::uint64_t> shape,
                           Sections& out) {
  if (flags & kHasQuantization) {
    VELMIR_TRY(const std::uint32_t block_length, cursor.read_u32_le());
    // Copied only once its bytes are known to be present.
    VELMIR_TRY(const auto block, cursor.read_bytes(block_length));
    out.quantization.emplace(block.begin(), block.end());
  }
  if (flags & kHasShard) {
    VELMIR_TRY(out.shard, ShardDescriptor::decode_from(cursor, shape.size()));
    VELMIR_CHECK(out.shard->validate_against_shape(shape));
  }
  if (flags & kHasStatistics) {
    VELMIR_TRY(out.statistics, Statistics::decode_from(cursor));
  }
  if (flags & kHasExtensionType) {
    VELMIR_TRY(out.extension_type, ExtensionTypeDescriptor::decode_from(cursor));
  }
  if (flags & kHasCompositeMember) {
    VELMIR_TRY(out.member, CompositeMemberDescriptor::decode_from(cursor));
  }
  return {};
}

// Minor version 0 ends exactly at descriptor_length; a later minor version may
// append fields, which are skipped but must still be present.
Result<void> read_to_end(ByteCursor& cursor, const Header& h) {
  if (h.minor != 0) {
    VELMIR_CHECK(cursor.read_bytes(h.length - cursor.position()));
  } else if (cursor.position() != h.length) [[unlikely]] {
    return std::unexpected(Error::descriptor_length_mismatch(h.length, cursor.position()));
  }
  return {};
}

}  // namespace

Result<TensorDescriptor> TensorDescriptor::decode(std::span<const std::uint8_t> bytes) {
  ByteCursor cursor(bytes);
  VELMIR_TRY(const Header h, read_header(cursor));
  VELMIR_TRY(auto shape, cursor.read_le_sequence<std::uint64_t>(h.rank));
  VELMIR_TRY(const std::uint64_t byte_offset, cursor.read_u64_le());
  VELMIR_TRY(auto layout, decode_layout_payload(h.layout_tag, h.rank, cursor, 0));
  const bool has_extension_type = (h.flags & kHasExtensionType) != 0;
  if (h.element_type.is_extension() != has_extension_type) [[unlikely]] {
    return std::unexpected(Error::extension_type_flag_mismatch(has_extension_type, h.type_tag));
  }
  VELMIR_TRY(auto buffers, read_buffer_table(cursor, layout.holds<CompositeLayout>()));
  if ((h.flags & kSectionFlags) == 0) {
    // Most descriptors carry no section: nothing to gather.
    VELMIR_CHECK(read_to_end(cursor, h));
    return create({.major_version = h.major,
                   .minor_version = h.minor,
                   .element_type = h.element_type,
                   .shape = std::move(shape),
                   .byte_offset = byte_offset,
                   .layout = std::move(layout),
                   .buffers = std::move(buffers)});
  }
  Sections s;
  VELMIR_CHECK(read_sections(cursor, h.flags, shape, s));
  VELMIR_CHECK(read_to_end(cursor, h));

  auto descriptor = create({.major_version = h.major,
                            .minor_version = h.minor,
                            .element_type = h.element_type,
                            .shape = std::move(shape),
                            .byte_offset = byte_offset,
                            .layout = std::move(layout),
                            .buffers = std::move(buffers),
                            .quantization = std::move(s.quantization),
                            .shard = std::move(s.shard),
                            .statistics = std::move(s.statistics),
                            .extension_type = std::move(s.extension_type)});
  if (!descriptor || !s.member) return descriptor;
  if (descriptor->is_composite_head()) return std::unexpected(composite_head_with_member_section());
  return std::move(*descriptor).with_composite_member(s.member);
}

}  // namespace velmir::core
