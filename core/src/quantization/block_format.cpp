/*
 * Supplies the checks that the scheme readers run on a quantization block: size, flag bits,
 * reserved bytes and block-size limits. Each failure returns an error value, which the readers
 * pass straight on.
 */
#include "quantization/block_format.hpp"

#include <bit>

#include "velmir/core/buffer_handle.hpp"
#include "velmir/core/quantization_schemes.hpp"

namespace velmir::core {

Result<void> BlockSizeRule::check(std::uint32_t block_size) const {
  // Both limits are inclusive, and a value between them still fails unless it is a power of two.
  if (!is_power_of_two(block_size) || block_size < min || block_size > max) {
    return std::unexpected(Error::invalid_block_size(scheme_tag, block_size, min, max));
  }
  return {};
}

namespace quantization_block {

Result<ByteCursor> payload_cursor(std::span<const std::uint8_t> block, std::size_t size) {
  if (block.size() < size) return std::unexpected(Error::quantization_descriptor_too_short(block.size(), size));
  ByteCursor cursor(block, size);
  // The header is read only to step over it; the caller has already parsed the flags.
  VELMIR_CHECK(cursor.read_bytes(kHeaderSize));
  return cursor;
}

Result<void> check_flags(std::uint16_t flags, std::uint16_t allowed) {
  // The cast drops the bits that integer promotion adds: allowed 0x0001 gives reserved 0xFFFE.
  const auto reserved = static_cast<std::uint16_t>(~allowed);
  if ((flags & reserved) != 0) return std::unexpected(Error::reserved_quantization_flags_bits(flags, reserved));
  return {};
}

Result<void> read_reserved(ByteCursor& cursor, std::size_t count, std::string_view text) {
  VELMIR_TRY(auto bytes, cursor.read_bytes(count));
  for (const std::uint8_t b : bytes) {
    if (b != 0) return std::unexpected(invalid(text));
  }
  return {};
}

Result<float> read_f32_le(ByteCursor& cursor) {
  VELMIR_TRY(auto bits, cursor.read_u32_le());
  return std::bit_cast<float>(bits);
}

}  // namespace quantization_block
}  // namespace velmir::core
