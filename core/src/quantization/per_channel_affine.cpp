/*
 * Builds, reads and writes the affine scheme with scales per channel, whose scale type is fixed,
 * so the tag is checked and written but not stored. Constructors and reader enforce the same index
 * rules: a scale index is required, and a zero-point index is present exactly when the scheme is
 * asymmetric. The reader gets the second rule by comparing the SYMMETRIC flag with the sentinel
 * value in the slot.
 */
#include "quantization/block_format.hpp"
#include "velmir/core/quantization_schemes.hpp"

namespace velmir::core {
namespace {

using namespace quantization_block;

constexpr std::uint8_t kScaleTypeTag = 0x03;  // Float32, the only per-channel scale type
constexpr std::string_view kCreateScaleIndexText = "scale_buffer_index must not be 0xFFFFFFFF (reserved sentinel)";

// The caller supplies the text because constructors and reader word this error differently.
Result<void> check_scale_index(std::uint32_t scale_buffer_index, std::string_view text) {
  if (scale_buffer_index == kNoBufferIndex) return std::unexpected(invalid(text));
  return {};
}

}  // namespace

Result<PerChannelAffine> PerChannelAffine::create_symmetric(std::uint32_t axis, std::uint32_t scale_buffer_index) {
  VELMIR_CHECK(check_scale_index(scale_buffer_index, kCreateScaleIndexText));
  return PerChannelAffine(axis, scale_buffer_index, std::nullopt);
}

Result<PerChannelAffine> PerChannelAffine::create_asymmetric(std::uint32_t axis, std::uint32_t scale_buffer_index,
                                                             std::uint32_t zero_point_buffer_index) {
  VELMIR_CHECK(check_scale_index(scale_buffer_index, kCreateScaleIndexText));
  // Without this test the sentinel would be stored as a real index, and encoding would write the
  // same slot value as for a symmetric scheme.
  if (zero_point_buffer_index == kNoBufferIndex) return std::unexpected(invalid(kMissingZeroPointText));
  return PerChannelAffine(axis, scale_buffer_index, zero_point_buffer_index);
}

Result<PerChannelAffine> PerChannelAffine::decode_payload(std::uint16_t flags, std::span<const std::uint8_t> block) {
  VELMIR_TRY(auto cursor, payload_cursor(block, kEncodedSize));
  VELMIR_CHECK(check_flags(flags, kSymmetricFlag));
  VELMIR_TRY(const std::uint32_t axis, cursor.read_u32_le());
  VELMIR_TRY(const std::uint32_t scale_index, cursor.read_u32_le());
  VELMIR_CHECK(check_scale_index(scale_index, "scale_buffer_index must not be 0xFFFFFFFF"));
  VELMIR_TRY(const std::uint32_t zero_point_index, cursor.read_u32_le());
  VELMIR_TRY(const std::uint8_t scale_type_tag, cursor.read_u8());
  if (scale_type_tag != kScaleTypeTag) {
    return std::unexpected(Error::invalid_quantization(
        fmt::format("per-channel affine scale_type_tag must be 0x03 (float32) in v1, got 0x{:02X}", scale_type_tag)));
  }
  // Axis, scale index and zero-point index fill bytes 4 to 15 and the tag is byte 16, so the
  // reserved bytes are 17 to 19.
  VELMIR_CHECK(read_reserved(cursor, 3, "per-channel affine reserved bytes [17..20] must be 0x00"));
  const bool symmetric = (flags & kSymmetricFlag) != 0;
  if (symmetric && zero_point_index != kNoBufferIndex) return std::unexpected(invalid(kUnexpectedZeroPointText));
  // Together with the test above, this leaves two valid pairs: flag set with 0xFFFFFFFF, or flag
  // clear with any other value.
  if (!symmetric && zero_point_index == kNoBufferIndex) return std::unexpected(invalid(kMissingZeroPointText));
  return PerChannelAffine(axis, scale_index, symmetric ? std::nullopt : std::optional(zero_point_index));
}

void PerChannelAffine::encode_payload(std::span<std::uint8_t, kEncodedSize> block) const {
  SliceWriter w = payload_writer(block);
  w.u32_le(axis_);
  w.u32_le(scale_buffer_index_);
  // No index becomes 0xFFFFFFFF, which the reader turns back into an empty optional.
  w.u32_le(zero_point_buffer_index_.value_or(kNoBufferIndex));
  w.u8(kScaleTypeTag);
  w.zeros(3);
}

}  // namespace velmir::core
