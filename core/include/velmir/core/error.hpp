/*
 * Carries a failure as a plain value: a kind, up to four numbers and one text, built by a named
 * factory and handed back inside a std::expected. A function that fails returns the factory's
 * result through std::unexpected, and the macros at the end pass it up through callers, whatever
 * success type those have. A caller can then branch on the kind, read the numbers by position, or
 * print the display text through fmt. The kind's numeric value is also a table index, so the enum,
 * its count and that table have to change together.
 */
#pragma once
// The one failure value of the descriptor model. Every fallible operation of the
// core returns Result<T>; the error's display text is the only text users see.

#include <array>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace velmir::core {

// Declaration order matters: the C interface maps kinds to status codes by name,
// and the display table in error.cpp is indexed by this order.
enum class ErrorKind : std::uint8_t {
  InvalidShape,
  AlignmentNotPowerOfTwo,
  AlignmentBelowMinimum,
  InvalidDeviceTag,
  ReservedDeviceTag,
  DeviceTagMismatch,
  InvalidMemoryClass,
  ReservedMemoryClass,
  InvalidQuantization,
  QuantizationDescriptorTooShort,
  InvalidQuantizationSchemeTag,
  ReservedQuantizationSchemeTag,
  PrivateQuantizationSchemeTag,
  UnknownQuantizationSchemeTag,
  UnsupportedSchemeVersion,
  ReservedQuantizationFlagsBits,
  InvalidBlockSize,
  QuantizationBufferAliasesData,
  QuantizationBufferIndexOutOfRange,
  InvalidTypeTag,
  ReservedTypeTag,
  UnknownTypeTag,
  RankExceedsMaximum,
  InvalidLayoutTag,
  ReservedLayoutTag,
  NamedLayoutTag,
  PrivateLayoutTag,
  UnknownLayoutTag,
  InvalidLayout,
  SubpavingNestingTooDeep,
  InvalidSyncMode,
  InvalidMagic,
  UnsupportedDescriptorVersion,
  DescriptorTooShort,
  DescriptorTruncated,
  ReservedDescriptorFlagBitsSet,
  ReservedBytesNonZero,
  EmptyBufferTable,
  ExtensionTypeFlagMismatch,
  ExtensionTypePackingInvalid,
  ExtensionTypeFieldInvalid,
  ShardOutOfBounds,
  StatisticsReservedMaskBitsSet,
  DescriptorLengthMismatch,
  CompositeHeadHasBuffers,
  CompositeHeadHasByteOffset,
  CompositeHeadHasQuantization,
  InvalidCompositionRule,
  ReservedCompositionRule,
  PrivateCompositionRule,
  InvalidCombineOp,
  OpenCompositeReserved,
  InvalidMemberRole,
  CompositeMemberFlagMismatch,
  CompositeMemberCountMismatch,
  CompositeMemberMissingShard,
  CompositeMemberParentShapeMismatch,
  CompositeMemberTypeMismatch,
  CompositeOverlayBaseNotFirst,
  CompositeOverlayBaseNotSpanning,
  CompositeOverlayEmpty,
  CompositePartitionGap,
  CompositePartitionOverlap,
};

// InvalidShape is 0 and CompositePartitionOverlap is 62, hence 63. A variant added to the enum
// needs this raised by one, a display table row at the same position and a factory below.
inline constexpr std::size_t kErrorKindCount = 63;

// The variant's name as declared ("DescriptorTruncated").
std::string_view error_kind_name(ErrorKind kind);

class Error {
 public:
  ErrorKind kind() const { return kind_; }
  // Numeric fields in declaration order (bools as 0/1, magic bytes one per slot).
  std::uint64_t field(std::size_t index) const { return values_[index]; }
  // The text field of the variants that carry one (empty otherwise).
  std::string_view text() const { return text_; }

  std::string display() const;
  // Variant name with field names and values; for diagnostics only.
  std::string debug() const;

  // Compares the kind, the four number slots and the text, so two errors of one kind with
  // different fields are unequal. To test for the kind alone, compare kind().
  friend bool operator==(const Error&, const Error&) = default;

  // One factory per variant, fields in declaration order.
  static Error invalid_shape(std::string reason);
  static Error alignment_not_power_of_two(std::uint32_t alignment);
  static Error alignment_below_minimum(std::uint32_t alignment, std::uint32_t minimum);
  static Error invalid_device_tag(std::uint8_t tag);
  static Error reserved_device_tag(std::uint8_t tag);
  // Expected comes before found here, while quantization_descriptor_too_short takes found before
  // needed; swapped arguments would still compile.
  static Error device_tag_mismatch(std::uint8_t expected, std::uint8_t found);
  static Error invalid_memory_class(std::uint8_t tag);
  static Error reserved_memory_class(std::uint8_t tag);
  static Error invalid_quantization(std::string reason);
  static Error quantization_descriptor_too_short(std::size_t found, std::size_t needed);
  static Error invalid_quantization_scheme_tag(std::uint8_t tag);
  static Error reserved_quantization_scheme_tag(std::uint8_t tag);
  static Error private_quantization_scheme_tag(std::uint8_t tag);
  static Error unknown_quantization_scheme_tag(std::uint8_t tag);
  static Error unsupported_scheme_version(std::uint8_t tag, std::uint8_t version, std::uint8_t supported);
  static Error reserved_quantization_flags_bits(std::uint16_t flags, std::uint16_t mask);
  static Error invalid_block_size(std::uint8_t scheme_tag, std::uint32_t block_size, std::uint32_t min,
                                  std::uint32_t max);
  static Error quantization_buffer_aliases_data(std::uint32_t index);
  static Error quantization_buffer_index_out_of_range(std::uint32_t index, std::uint32_t buffer_count);
  static Error invalid_type_tag(std::uint8_t tag);
  static Error reserved_type_tag(std::uint8_t tag);
  static Error unknown_type_tag(std::uint8_t tag);
  static Error rank_exceeds_maximum(std::uint32_t rank, std::uint32_t max);
  static Error invalid_layout_tag(std::uint8_t tag);
  static Error reserved_layout_tag(std::uint8_t tag);
  static Error named_layout_tag(std::uint8_t tag);
  static Error private_layout_tag(std::uint8_t tag);
  static Error unknown_layout_tag(std::uint8_t tag);
  static Error invalid_layout(std::string reason);
  static Error subpaving_nesting_too_deep();
  static Error invalid_sync_mode(std::uint8_t byte);
  static Error invalid_magic(std::array<std::uint8_t, 4> got);
  static Error unsupported_descriptor_version(std::uint8_t major, std::uint8_t minor);
  static Error descriptor_too_short(std::uint32_t length);
  static Error descriptor_truncated(std::size_t offset, std::size_t needed, std::size_t available);
  static Error reserved_descriptor_flag_bits_set(std::uint32_t flags, std::uint32_t mask);
  // `field` names the reserved field ("statistics._reserved2"); it must be a static text.
  static Error reserved_bytes_non_zero(std::string_view field);
  static Error empty_buffer_table();
  // flag_set tells the two directions of the disagreement apart; it reads back as 0 or 1.
  static Error extension_type_flag_mismatch(bool flag_set, std::uint8_t type_tag);
  // Width 4 with factor 1 is such a pair, as 4-bit elements pack two to a byte; so is width 12
  // with factor 2, since widths from 8 up take 1.
  static Error extension_type_packing_invalid(std::uint32_t bit_width, std::uint8_t packing_factor);
  static Error extension_type_field_invalid(std::string_view reason);
  // For example, offset 6 and size 4 in a parent dimension of 8 end at 10, past the parent.
  static Error shard_out_of_bounds(std::size_t dim, std::uint64_t offset, std::uint64_t size, std::uint64_t parent);
  static Error statistics_reserved_mask_bits_set(std::uint32_t mask);
  static Error descriptor_length_mismatch(std::uint32_t declared, std::size_t actual);
  static Error composite_head_has_buffers(std::uint8_t count);
  static Error composite_head_has_byte_offset(std::uint64_t byte_offset);
  static Error composite_head_has_quantization();
  static Error invalid_composition_rule(std::uint8_t tag);
  static Error reserved_composition_rule(std::uint8_t tag);
  static Error private_composition_rule(std::uint8_t tag);
  static Error invalid_combine_op(std::uint8_t rule, std::uint8_t combine_op);
  // Needs no field: the one refused member count is the constant 0xFFFFFFFF.
  static Error open_composite_reserved();
  static Error invalid_member_role(std::uint8_t role);
  static Error composite_member_flag_mismatch(std::uint8_t rule, bool has_flag);
  static Error composite_member_count_mismatch(std::uint32_t declared, std::size_t actual);
  static Error composite_member_missing_shard(std::size_t index);
  static Error composite_member_parent_shape_mismatch(std::size_t index);
  static Error composite_member_type_mismatch(std::size_t index, std::uint8_t member, std::uint8_t head);
  static Error composite_overlay_base_not_first();
  static Error composite_overlay_base_not_spanning();
  static Error composite_overlay_empty();
  static Error composite_partition_gap();
  // The two numbers are member positions, from the first overlapping pair in member order.
  static Error composite_partition_overlap(std::size_t a, std::size_t b);

 private:
  // Private, so outside code gets a new error from a factory, which pairs the kind with its
  // fields. A braced list of fewer than four values leaves the remaining slots zero.
  Error(ErrorKind kind, std::array<std::uint64_t, 4> values, std::string text = {})
      : kind_(kind), values_(values), text_(std::move(text)) {}

  ErrorKind kind_;
  // Four is the most a factory takes: invalid_magic, invalid_block_size and shard_out_of_bounds
  // fill every slot. field() does not check its index, so it must stay below 4.
  std::array<std::uint64_t, 4> values_;
  // Owned by the error, and text() returns a view into it, so that view must not outlive the error
  // or be kept across an assignment to it.
  std::string text_;
};

std::ostream& operator<<(std::ostream& out, const Error& error);

// Result<void> serves operations with nothing to return. On a failed result value() throws, and
// dereferencing is undefined, so test has_value() first.
template <class T>
using Result = std::expected<T, Error>;

}  // namespace velmir::core

// Stands outside velmir::core because a specialization must be declared in a namespace that
// encloses the template's own.
template <>
struct fmt::formatter<velmir::core::Error> : fmt::formatter<std::string_view> {
  // Parsing is inherited from the string_view formatter, so width and alignment work: "{:>40}"
  // right-aligns the display text. The temporary string lives until the call has written it out.
  auto format(const velmir::core::Error& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.display(), ctx);
  }
};

// Propagation: `VELMIR_TRY(auto value, expr);` binds the success value or returns
// the error; `VELMIR_CHECK(expr);` does the same for results without a value.
#define VELMIR_CONCAT_INNER(a, b) a##b
// The extra level makes __LINE__ expand before ## pastes it; pasting directly would give the same
// literal name on every line.
#define VELMIR_CONCAT(a, b) VELMIR_CONCAT_INNER(a, b)
// Evaluates expr once, then moves the error or the value out of the temporary. It expands to
// several statements so that decl stays visible afterwards, which means it cannot be the body of
// an unbraced if.
#define VELMIR_TRY_IMPL(tmp, decl, expr)                        \
  auto tmp = (expr);                                            \
  if (!tmp.has_value()) return std::unexpected(std::move(tmp).error()); \
  decl = std::move(tmp).value()
// The temporary is named after the line, so several uses fit in one scope but not on one line. A
// comma in either argument outside parentheses, as in a template argument list, would split it.
#define VELMIR_TRY(decl, expr) VELMIR_TRY_IMPL(VELMIR_CONCAT(velmir_try_, __LINE__), decl, expr)
// The loop makes this a single statement and keeps the temporary in its own block, so a fixed name
// is enough. A success value, if there is one, is dropped.
#define VELMIR_CHECK(expr)                                                          \
  do {                                                                              \
    auto velmir_check_ = (expr);                                                    \
    if (!velmir_check_.has_value()) return std::unexpected(std::move(velmir_check_).error()); \
  } while (false)
