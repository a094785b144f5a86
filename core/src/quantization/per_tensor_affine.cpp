/*
 * Builds, reads and writes the affine scheme whose scale and zero point are stored inside the
 * block itself, so it refers to no other buffers. Constructor and reader share one scale check.
 */
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "quantization/block_format.hpp"
#include "velmir/core/quantization_schemes.hpp"

namespace velmir::core {
namespace {

using namespace quantization_block;

// Only zeros, infinities and NaN reach the text. A NaN prints without sign or
// payload: neither means anything here.
Result<void> check_scale(float scale) {
  // Negative and subnormal scales pass. Comparing with 0.0f also catches negative zero.
  if (std::isfinite(scale) && scale != 0.0f) return {};
  const std::string shown = std::isnan(scale) ? std::string("NaN") : fmt::format("{}", scale);
  return std::unexpected(
      Error::invalid_quantization(fmt::format("per-tensor affine scale must be finite and non-zero, got {}", shown)));
}

}  // namespace

Result<PerTensorAffine> PerTensorAffine::create(float scale, std::int32_t zero_point) {
  VELMIR_CHECK(check_scale(scale));
  return PerTensorAffine(scale, zero_point);
}

Result<PerTensorAffine> PerTensorAffine::decode_payload(std::uint16_t flags, std::span<const std::uint8_t> block) {
  VELMIR_TRY(auto cursor, payload_cursor(block, kEncodedSize));
  VELMIR_CHECK(check_flags(flags, 0));
  VELMIR_TRY(const float scale, read_f32_le(cursor));
  VELMIR_TRY(const std::uint32_t zero_point, cursor.read_u32_le());
  VELMIR_CHECK(read_reserved(cursor, 4, "per-tensor affine reserved bytes [12..16] must be 0x00"));
  // Comes after the reserved bytes, so a block wrong in both reports those first.
  VELMIR_CHECK(check_scale(scale));
  // The bits are reinterpreted as signed: 0xFFFFFFFF becomes -1, and the writer's cast reverses
  // it.
  return PerTensorAffine(scale, static_cast<std::int32_t>(zero_point));
}

void PerTensorAffine::encode_payload(std::span<std::uint8_t, kEncodedSize> block) const {
  SliceWriter w = payload_writer(block);
  // Copies the bit pattern, so the scale survives a round trip exactly.
  w.u32_le(std::bit_cast<std::uint32_t>(scale_));
  w.u32_le(static_cast<std::uint32_t>(zero_point_));
  w.zeros(4);
}

}  // namespace velmir::core
