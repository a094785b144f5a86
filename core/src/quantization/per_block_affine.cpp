/*
 * Builds, reads and writes the affine scheme that keeps one scale type and block size for a whole
 * tensor, with scales and optional zero points held in other buffers. The two constructors differ
 * only in whether a zero-point index is stored. On the wire that index always has a slot, and the
 * SYMMETRIC flag tells the reader whether to keep its value. Reader and writer must list the
 * fields in the same order.
 */
#include <array>

#include "quantization/block_format.hpp"
#include "velmir/core/quantization_schemes.hpp"

namespace velmir::core {
namespace {

using namespace quantization_block;
using Kind = ElementType::Kind;

// The scale types a per-block scheme may name, by wire tag 0x01-0x03.
constexpr std::array<ElementType, 3> kScaleTypes{ElementType::named(Kind::Float16), ElementType::named(Kind::BFloat16),
                                                 ElementType::named(Kind::Float32)};

// Guards the array lookup in decode_payload. The order of the array is part of the format: tag
// 0x02 selects entry 1, BFloat16.
bool is_scale_type_tag(std::uint8_t tag) { return tag >= 0x01 && tag <= kScaleTypes.size(); }

Result<void> check_rules(std::uint32_t block_size, ElementType scale_type) {
  VELMIR_CHECK(PerBlockAffine::kBlockSizeRule.check(block_size));
  // The extension test comes first because the tag range alone says nothing about whether a type
  // is an extension.
  if (scale_type.is_extension() || !is_scale_type_tag(scale_type.tag())) {
    return std::unexpected(Error::invalid_quantization(fmt::format(
        "per-block affine scale_type must be Float16, BFloat16, or Float32, got {}", scale_type.name())));
  }
  return {};
}

}  // namespace

Result<PerBlockAffine> PerBlockAffine::create_symmetric(std::uint32_t axis, std::uint32_t block_size,
                                                        std::uint32_t scale_buffer_index, ElementType scale_type) {
  // Only block size and scale type are judged here; validate_buffer_placement compares the indices
  // with the buffer table.
  VELMIR_CHECK(check_rules(block_size, scale_type));
  return PerBlockAffine(axis, block_size, scale_buffer_index, std::nullopt, scale_type);
}

Result<PerBlockAffine> PerBlockAffine::create_asymmetric(std::uint32_t axis, std::uint32_t block_size,
                                                         std::uint32_t scale_buffer_index,
                                                         std::uint32_t zero_point_buffer_index,
                                                         ElementType scale_type) {
  VELMIR_CHECK(check_rules(block_size, scale_type));
  return PerBlockAffine(axis, block_size, scale_buffer_index, zero_point_buffer_index, scale_type);
}

// Unlike the per-channel reader, this one accepts a scale index of 0xFFFFFFFF
// and a clear SYMMETRIC flag with zero-point index 0xFFFFFFFF (kept as a present
// index); buffer placement refuses both as out of range.
Result<PerBlockAffine> PerBlockAffine::decode_payload(std::uint16_t flags, std::span<const std::uint8_t> block) {
  VELMIR_TRY(auto cursor, payload_cursor(block, kEncodedSize));
  VELMIR_CHECK(check_flags(flags, kSymmetricFlag));
  VELMIR_TRY(const std::uint32_t axis, cursor.read_u32_le());
  VELMIR_TRY(const std::uint32_t block_size, cursor.read_u32_le());
  // Checked as soon as it is read, so a bad block size is reported ahead of a bad scale type or
  // reserved byte.
  VELMIR_CHECK(kBlockSizeRule.check(block_size));
  VELMIR_TRY(const std::uint32_t scale_index, cursor.read_u32_le());
  VELMIR_TRY(const std::uint32_t zero_point_index, cursor.read_u32_le());
  VELMIR_TRY(const std::uint8_t scale_type_tag, cursor.read_u8());
  if (!is_scale_type_tag(scale_type_tag)) {
    return std::unexpected(Error::invalid_quantization(
        fmt::format("per-block affine scale_type_tag must be 0x01, 0x02, or 0x03, got 0x{:02X}", scale_type_tag)));
  }
  // The fields before this end at byte 20, the scale type tag, leaving bytes 21, 22 and 23; the
  // range in the text excludes its end.
  VELMIR_CHECK(read_reserved(cursor, 3, "per-block affine reserved bytes [21..24] must be 0x00"));
  const bool symmetric = (flags & kSymmetricFlag) != 0;
  // A symmetric block must hold the sentinel in the unused slot, so a stray index is refused
  // rather than dropped.
  if (symmetric && zero_point_index != kNoBufferIndex) return std::unexpected(invalid(kUnexpectedZeroPointText));
  return PerBlockAffine(axis, block_size, scale_index, symmetric ? std::nullopt : std::optional(zero_point_index),
                        kScaleTypes[scale_type_tag - 1]);
}

void PerBlockAffine::encode_payload(std::span<std::uint8_t, kEncodedSize> block) const {
  SliceWriter w = payload_writer(block);
  w.u32_le(axis_);
  w.u32_le(block_size_);
  w.u32_le(scale_buffer_index_);
  // An absent index is written as 0xFFFFFFFF, the value the reader demands when SYMMETRIC is set.
  w.u32_le(zero_point_buffer_index_.value_or(kNoBufferIndex));
  w.u8(scale_type_.tag());
  // The reader refuses anything but zero here, and the caller's buffer may hold old data.
  w.zeros(3);
}

}  // namespace velmir::core
