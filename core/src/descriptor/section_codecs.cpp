// The fixed-size optional sections of a binary descriptor. Each record is taken
// whole from the descriptor's cursor and then parsed, so a short input reports
// the record's size at its start.

#include "velmir/core/composite_member_descriptor.hpp"
#include "velmir/core/descriptor_format.hpp"
#include "velmir/core/extension_type_descriptor.hpp"
#include "velmir/core/shard_descriptor.hpp"
#include "velmir/core/statistics.hpp"

namespace velmir::core {

// The section stores no rank of its own: both sequences take their length from the caller, which
// must pass the rank of the descriptor's shape. Values are not compared with that shape here;
// read_sections does so right after.
Result<ShardDescriptor> ShardDescriptor::decode_from(ByteCursor& cursor, std::size_t rank) {
  VELMIR_TRY(auto parent_shape, cursor.read_le_sequence<std::uint64_t>(rank));
  VELMIR_TRY(auto shard_offset, cursor.read_le_sequence<std::uint64_t>(rank));
  return ShardDescriptor(std::move(parent_shape), std::move(shard_offset));
}

// The field order must match write_statistics: mask, 4 reserved bytes, nnz, six doubles, four
// single bytes and 4 reserved bytes, 72 bytes in all.
Result<Statistics> Statistics::decode_from(ByteCursor& cursor) {
  VELMIR_TRY(const auto record, cursor.read_bytes(kStatisticsSectionSize));
  // The outer cursor has already moved past the whole record; this one walks only the bytes inside
  // it.
  ByteCursor r(record);
  Statistics s;
  VELMIR_TRY(s.computed_mask, r.read_u32_le());
  // Checked before the reserved bytes, so a record with both faults reports the mask.
  if (s.computed_mask > kKnownMask) return std::unexpected(Error::statistics_reserved_mask_bits_set(s.computed_mask));
  VELMIR_CHECK(r.read_reserved(4, "statistics._reserved"));
  VELMIR_TRY(s.nnz, r.read_u64_le());
  // The list order is the wire order; swapping two entries would exchange their values without any
  // error.
  for (double* value : {&s.sparsity_ratio, &s.value_min, &s.value_max, &s.value_abs_max, &s.value_mean,
                        &s.value_stddev}) {
    VELMIR_TRY(*value, r.read_f64_le());
  }
  VELMIR_TRY(s.nm_n, r.read_u8());
  VELMIR_TRY(s.nm_m, r.read_u8());
  VELMIR_TRY(const std::uint8_t has_nan, r.read_u8());
  VELMIR_TRY(const std::uint8_t has_inf, r.read_u8());
  // Any nonzero byte counts as true, and the writer puts it back as 1, so a flag byte of 2 does
  // not survive a round trip unchanged.
  s.has_nan = has_nan != 0;
  s.has_inf = has_inf != 0;
  VELMIR_CHECK(r.read_reserved(4, "statistics._reserved2"));
  return s;
}

Result<ExtensionTypeDescriptor> ExtensionTypeDescriptor::decode_from(ByteCursor& cursor) {
  VELMIR_TRY(const auto record, cursor.read_bytes(kExtensionTypeSectionSize));
  ByteCursor r(record);
  VELMIR_TRY(const std::uint32_t bit_width, r.read_u32_le());
  VELMIR_TRY(const std::uint8_t packing_factor, r.read_u8());
  // Only the packing rule: a reader keeps field combinations that create() refuses.
  VELMIR_CHECK(check_packing(bit_width, packing_factor));
  VELMIR_TRY(const std::uint8_t is_float, r.read_u8());
  VELMIR_TRY(const std::uint8_t is_signed, r.read_u8());
  VELMIR_TRY(const std::uint8_t sign_bits, r.read_u8());
  VELMIR_TRY(const std::uint8_t exponent_bits, r.read_u8());
  VELMIR_TRY(const std::uint8_t mantissa_bits, r.read_u8());
  VELMIR_CHECK(r.read_reserved(2, "ext_type._reserved"));
  VELMIR_TRY(const std::uint32_t exponent_bias, r.read_u32_le());
  VELMIR_TRY(const std::uint8_t has_nan, r.read_u8());
  VELMIR_TRY(const std::uint8_t has_inf, r.read_u8());
  VELMIR_CHECK(r.read_reserved(2, "ext_type._reserved2"));
  // Calls the constructor directly, since going through create would refuse records this reader
  // accepts.
  return ExtensionTypeDescriptor(bit_width, packing_factor, is_float != 0, is_signed != 0, sign_bits, exponent_bits,
                                 mantissa_bits, exponent_bias, has_nan != 0, has_inf != 0);
}

// Mirrors decode_from field by field, so a change to one needs the same change in the other. The
// record is 20 bytes: 10 of fields, 2 reserved, the 4-byte bias at offset 12, two flags and 2
// reserved.
void ExtensionTypeDescriptor::encode_into(ByteWriter& out) const {
  out.u32_le(bit_width_);
  out.u8(packing_factor_);
  out.u8(is_float_ ? 1 : 0);
  out.u8(is_signed_ ? 1 : 0);
  out.u8(sign_bits_);
  out.u8(exponent_bits_);
  out.u8(mantissa_bits_);
  out.zeros(2);
  out.u32_le(exponent_bias_);
  out.u8(has_nan_ ? 1 : 0);
  out.u8(has_inf_ ? 1 : 0);
  out.zeros(2);
}

// Unlike the other sections, this one reads straight from the descriptor's cursor instead of
// taking the record whole first.
Result<CompositeMemberDescriptor> CompositeMemberDescriptor::decode_from(ByteCursor& cursor) {
  // The role is judged on its own byte, so a truncated section still names a bad role.
  VELMIR_TRY(const std::uint8_t role, cursor.read_u8());
  // The range check must come before the cast below, which would turn any byte into a MemberRole.
  if (role > static_cast<std::uint8_t>(MemberRole::Base)) return std::unexpected(Error::invalid_member_role(role));
  VELMIR_CHECK(cursor.read_reserved(kCompositeMemberSectionSize - 1, "composite_member._reserved"));
  return CompositeMemberDescriptor{static_cast<MemberRole>(role)};
}

}  // namespace velmir::core
