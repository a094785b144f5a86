// NF4 and MXFP share one payload: axis, block size, scale index, no reserved bytes.

#include "quantization/block_format.hpp"
#include "velmir/core/quantization_schemes.hpp"

namespace velmir::core {
namespace {

using namespace quantization_block;

constexpr std::string_view kNf4ScaleIndexText = "NF4 scale_buffer_index must not be 0xFFFFFFFF";
constexpr std::string_view kMxfpScaleIndexText = "MXFP scale_buffer_index must not be 0xFFFFFFFF";

// Carries the decoded values in wire order, so both schemes can share one reader and one writer
// and differ only in the object they build.
struct Fields {
  std::uint32_t axis;
  std::uint32_t block_size;
  std::uint32_t scale_buffer_index;
};

// Used when building from arguments and when reading from bytes, so both paths accept the same
// values. Block size is judged first; if both values are bad, the error is about the block size.
Result<void> check_fields(const BlockSizeRule& rule, std::string_view scale_index_text, std::uint32_t block_size,
                          std::uint32_t scale_buffer_index) {
  VELMIR_CHECK(rule.check(block_size));
  if (scale_buffer_index == kNoBufferIndex) return std::unexpected(invalid(scale_index_text));
  return {};
}

Result<Fields> decode_fields(std::uint16_t flags, std::span<const std::uint8_t> block, std::size_t size,
                             const BlockSizeRule& rule, std::string_view scale_index_text) {
  VELMIR_TRY(auto cursor, payload_cursor(block, size));
  // Neither scheme defines a flag, so any set bit is refused.
  VELMIR_CHECK(check_flags(flags, 0));
  VELMIR_TRY(const std::uint32_t axis, cursor.read_u32_le());
  VELMIR_TRY(const std::uint32_t block_size, cursor.read_u32_le());
  VELMIR_TRY(const std::uint32_t scale_index, cursor.read_u32_le());
  // Runs after the three reads, so a Fields value that is returned has passed the rules and the
  // callers can construct from it directly.
  VELMIR_CHECK(check_fields(rule, scale_index_text, block_size, scale_index));
  return Fields{axis, block_size, scale_index};
}

// With the 4-byte header, axis lands at bytes 4 to 7, block size at 8 to 11 and the scale index at
// 12 to 15. This order must match decode_fields.
void encode_fields(std::span<std::uint8_t> block, const Fields& f) {
  SliceWriter w = payload_writer(block);
  w.u32_le(f.axis);
  w.u32_le(f.block_size);
  w.u32_le(f.scale_buffer_index);
}

}  // namespace

// Applies the reader's rules to the values already stored in the object.
Result<void> Nf4::check() const {
  return check_fields(kBlockSizeRule, kNf4ScaleIndexText, block_size_, scale_buffer_index_);
}

Result<Nf4> Nf4::decode_payload(std::uint16_t flags, std::span<const std::uint8_t> block) {
  VELMIR_TRY(const Fields f, decode_fields(flags, block, kEncodedSize, kBlockSizeRule, kNf4ScaleIndexText));
  return Nf4(f.axis, f.block_size, f.scale_buffer_index);
}

// Writes the payload only; the first four bytes belong to write_block.
void Nf4::encode_payload(std::span<std::uint8_t, kEncodedSize> block) const {
  encode_fields(block, {axis_, block_size_, scale_buffer_index_});
}

// Axis is taken as given, since its valid range depends on a tensor that is not known here.
Result<Mxfp> Mxfp::create(std::uint32_t axis, std::uint32_t block_size, std::uint32_t scale_buffer_index) {
  VELMIR_CHECK(check_fields(kBlockSizeRule, kMxfpScaleIndexText, block_size, scale_buffer_index));
  return Mxfp(axis, block_size, scale_buffer_index);
}

// Differs from the Nf4 reader in its size, block-size rule and error text, which come from this
// class.
Result<Mxfp> Mxfp::decode_payload(std::uint16_t flags, std::span<const std::uint8_t> block) {
  VELMIR_TRY(const Fields f, decode_fields(flags, block, kEncodedSize, kBlockSizeRule, kMxfpScaleIndexText));
  return Mxfp(f.axis, f.block_size, f.scale_buffer_index);
}

void Mxfp::encode_payload(std::span<std::uint8_t, kEncodedSize> block) const {
  encode_fields(block, {axis_, block_size_, scale_buffer_index_});
}

}  // namespace velmir::core
