/*
 * Describes the error kinds in one constexpr table and derives both the readable message and the
 * debug form from it. A factory stores a kind, up to four numbers and perhaps a text; display()
 * and debug() then look up the row for that kind and walk its fields, taking the next number for a
 * numeric field and the stored text for a text field. The argument order in a factory must
 * therefore match the field order in its row, which no assertion verifies. What is asserted at
 * compile time is that the rows follow the ErrorKind enumerators, so a kind can serve as an index.
 */
#include "velmir/core/error.hpp"

#include <ostream>

#include <fmt/args.h>

namespace velmir::core {
namespace {

// Tells the printing code where a field's value comes from. Unsigned and Bool each use up one
// number slot, Text reads the error's single string, and Magic reads four slots at once. None
// marks an unused entry.
enum class FieldType : std::uint8_t { None, Unsigned, Bool, Text, Magic };

struct FieldSpec {
  std::string_view name;  // empty for a bare tag field
  FieldType type = FieldType::None;
};

// One row serves both outputs: display() uses the format and the field types, and debug() uses the
// names and the field types.
struct ErrorSpec {
  ErrorKind kind;
  std::string_view name;
  // Rows with fewer than four fields leave the rest as None. Used fields must come first, because
  // debug() stops at the first None.
  std::array<FieldSpec, 4> fields;
  // Positional placeholders refer to fields in declaration order, which is how a
  // text prints its fields in another order.
  std::string_view format;
};

// For errors whose only value is a tag byte. Having no name, it is printed in parentheses by
// debug(), as in InvalidTypeTag(255).
constexpr FieldSpec tag{"", FieldType::Unsigned};
// These short helpers make named fields, which debug() prints as "name: value" inside braces.
constexpr FieldSpec u(std::string_view n) { return {n, FieldType::Unsigned}; }
constexpr FieldSpec b(std::string_view n) { return {n, FieldType::Bool}; }
constexpr FieldSpec t(std::string_view n) { return {n, FieldType::Text}; }
// The unnamed counterpart for errors that carry just a reason, printed by debug() as a quoted
// string in parentheses.
constexpr FieldSpec text{"", FieldType::Text};

using K = ErrorKind;
// A new kind needs its row at the same position as its enumerator. Hexadecimal appears only
// through the format strings, so display() shows a tag as 0xFF where debug() shows 255. In a
// format, {n} counts fields and not number slots, so text fields are counted as well.
constexpr ErrorSpec kErrorTable[] = {
    {K::InvalidShape, "InvalidShape", {text}, "invalid shape or stride: {0}"},
    {K::AlignmentNotPowerOfTwo, "AlignmentNotPowerOfTwo", {u("alignment")}, "alignment {0} is not a power of two"},
    {K::AlignmentBelowMinimum, "AlignmentBelowMinimum", {u("alignment"), u("minimum")},
     "alignment {0} is below the minimum of {1} bytes required for non-empty buffers"},
    {K::InvalidDeviceTag, "InvalidDeviceTag", {tag}, "invalid device tag: 0x{0:02X} is permanently reserved"},
    {K::ReservedDeviceTag, "ReservedDeviceTag", {tag},
     "reserved device tag: 0x{0:02X} is reserved for future specification versions"},
    {K::DeviceTagMismatch, "DeviceTagMismatch", {u("expected"), u("found")},
     "device tag mismatch: expected 0x{0:02X}, found 0x{1:02X}"},
    {K::InvalidMemoryClass, "InvalidMemoryClass", {tag}, "invalid memory class: 0x{0:02X} is permanently reserved"},
    {K::ReservedMemoryClass, "ReservedMemoryClass", {tag},
     "reserved memory class: 0x{0:02X} is reserved for future specification versions"},
    {K::InvalidQuantization, "InvalidQuantization", {text}, "invalid quantization descriptor: {0}"},
    {K::QuantizationDescriptorTooShort, "QuantizationDescriptorTooShort", {u("found"), u("needed")},
     "quantization descriptor too short: have {0} bytes, need {1}"},
    {K::InvalidQuantizationSchemeTag, "InvalidQuantizationSchemeTag", {tag},
     "invalid quantization scheme tag: 0x{0:02X} is permanently reserved"},
    {K::ReservedQuantizationSchemeTag, "ReservedQuantizationSchemeTag", {tag},
     "reserved quantization scheme tag: 0x{0:02X} is reserved for future specification versions"},
    {K::PrivateQuantizationSchemeTag, "PrivateQuantizationSchemeTag", {tag},
     "private quantization scheme tag: 0x{0:02X} is implementation-private and not interpretable by this library"},
    {K::UnknownQuantizationSchemeTag, "UnknownQuantizationSchemeTag", {tag}, "unknown quantization scheme tag: 0x{0:02X}"},
    {K::UnsupportedSchemeVersion, "UnsupportedSchemeVersion", {u("tag"), u("version"), u("supported")},
     "unsupported scheme version: scheme tag 0x{0:02X} version {1} is not supported (highest supported: {2})"},
    {K::ReservedQuantizationFlagsBits, "ReservedQuantizationFlagsBits", {u("flags"), u("mask")},
     "reserved quantization flags bits set: 0x{0:04X} (reserved mask: 0x{1:04X})"},
    {K::InvalidBlockSize, "InvalidBlockSize", {u("scheme_tag"), u("block_size"), u("min"), u("max")},
     "invalid block_size {1} for scheme 0x{0:02X}: must be a power of two in [{2}, {3}]"},
    {K::QuantizationBufferAliasesData, "QuantizationBufferAliasesData", {u("index")},
     "quantization parameter buffer index {0} aliases the tensor data buffer index"},
    {K::QuantizationBufferIndexOutOfRange, "QuantizationBufferIndexOutOfRange", {u("index"), u("buffer_count")},
     "quantization parameter buffer index {0} is out of range (buffer_count = {1})"},
    {K::InvalidTypeTag, "InvalidTypeTag", {tag},
     "invalid type tag: 0x{0:02X} is permanently reserved and must never appear in a descriptor"},
    {K::ReservedTypeTag, "ReservedTypeTag", {tag},
     "reserved type tag: 0x{0:02X} is reserved for future specification versions"},
    {K::UnknownTypeTag, "UnknownTypeTag", {tag},
     "unknown type tag: 0x{0:02X} is not recognized by this implementation"},
    {K::RankExceedsMaximum, "RankExceedsMaximum", {u("rank"), u("max")},
     "rank {0} exceeds the maximum permitted rank of {1}"},
    {K::InvalidLayoutTag, "InvalidLayoutTag", {tag}, "invalid layout tag: 0x{0:02X} is permanently reserved"},
    {K::ReservedLayoutTag, "ReservedLayoutTag", {tag},
     "reserved layout tag: 0x{0:02X} is reserved for future specification versions"},
    {K::NamedLayoutTag, "NamedLayoutTag", {tag},
     "layout tag 0x{0:02X} has a named descriptor and must not be wrapped as unknown"},
    {K::PrivateLayoutTag, "PrivateLayoutTag", {tag},
     "private layout tag: 0x{0:02X} is in the private-extension range (0xF0\u20130xFE)"},
    {K::UnknownLayoutTag, "UnknownLayoutTag", {tag},
     "unknown layout tag: 0x{0:02X} is not recognized by this implementation"},
    {K::InvalidLayout, "InvalidLayout", {text}, "invalid layout descriptor: {0}"},
    {K::SubpavingNestingTooDeep, "SubpavingNestingTooDeep", {},
     "layout nesting depth exceeds the implementation limit of 8 levels"},
    {K::InvalidSyncMode, "InvalidSyncMode", {tag}, "invalid sync mode byte: 0x{0:02X} (reserved or invalid)"},
    {K::InvalidMagic, "InvalidMagic", {FieldSpec{"got", FieldType::Magic}},
     "invalid magic: expected 56 4C 4D 52, got {0}"},
    {K::UnsupportedDescriptorVersion, "UnsupportedDescriptorVersion", {u("major"), u("minor")},
     "unsupported descriptor version {0}.{1}"},
    {K::DescriptorTooShort, "DescriptorTooShort", {u("length")},
     "descriptor_length {0} is below the minimum of 20 bytes"},
    {K::DescriptorTruncated, "DescriptorTruncated", {u("offset"), u("needed"), u("available")},
     "descriptor truncated: need {1} bytes at offset {0}, have {2}"},
    {K::ReservedDescriptorFlagBitsSet, "ReservedDescriptorFlagBitsSet", {u("flags"), u("mask")},
     "reserved flag bits set: 0x{0:08X} (reserved mask: 0x{1:08X})"},
    {K::ReservedBytesNonZero, "ReservedBytesNonZero", {t("field")}, "reserved field '{0}' must be 0x00"},
    {K::EmptyBufferTable, "EmptyBufferTable", {}, "buffer_count is 0; at least one buffer handle is required"},
    {K::ExtensionTypeFlagMismatch, "ExtensionTypeFlagMismatch", {b("flag_set"), u("type_tag"), t("type_tag_in_range")},
     "HAS_EXTENSION_TYPE flag is {0} but type_tag 0x{1:02X} is {2}"},
    {K::ExtensionTypePackingInvalid, "ExtensionTypePackingInvalid", {u("bit_width"), u("packing_factor")},
     "extension type packing invalid: bit_width={0}, packing_factor={1}"},
    {K::ExtensionTypeFieldInvalid, "ExtensionTypeFieldInvalid", {t("reason")}, "extension type field invalid: {0}"},
    {K::ShardOutOfBounds, "ShardOutOfBounds", {u("dim"), u("offset"), u("size"), u("parent")},
     "shard out of bounds on dim {0}: offset {1} + size {2} > parent {3}"},
    {K::StatisticsReservedMaskBitsSet, "StatisticsReservedMaskBitsSet", {u("mask")},
     "statistics computed_mask 0x{0:08X} has reserved bits set"},
    {K::DescriptorLengthMismatch, "DescriptorLengthMismatch", {u("declared"), u("actual")},
     "descriptor_length mismatch: declared {0}, actual {1}"},
    {K::CompositeHeadHasBuffers, "CompositeHeadHasBuffers", {u("count")},
     "composite head has {0} buffer(s); a composite head (layout_tag 0x0B) MUST have buffer_count = 0"},
    {K::CompositeHeadHasByteOffset, "CompositeHeadHasByteOffset", {u("byte_offset")},
     "composite head has byte_offset {0}; a composite head MUST have byte_offset = 0"},
    {K::CompositeHeadHasQuantization, "CompositeHeadHasQuantization", {},
     "composite head MUST NOT set HAS_QUANTIZATION (a virtual head owns no stored data)"},
    {K::InvalidCompositionRule, "InvalidCompositionRule", {tag},
     "invalid composition rule: 0x{0:02X} is permanently reserved"},
    {K::ReservedCompositionRule, "ReservedCompositionRule", {tag},
     "reserved composition rule: 0x{0:02X} is reserved for future specification versions"},
    {K::PrivateCompositionRule, "PrivateCompositionRule", {tag},
     "private composition rule: 0x{0:02X} is implementation-private and not interpretable by this library"},
    {K::InvalidCombineOp, "InvalidCombineOp", {u("rule"), u("combine_op")},
     "invalid combine_op 0x{1:02X} for composition rule 0x{0:02X}"},
    {K::OpenCompositeReserved, "OpenCompositeReserved", {},
     "member_count = 0xFFFFFFFF (open composite) is reserved and not usable in v1.0"},
    {K::InvalidMemberRole, "InvalidMemberRole", {tag},
     "invalid composite member_role: 0x{0:02X} (MUST be 0x00 correction or 0x01 base)"},
    {K::CompositeMemberFlagMismatch, "CompositeMemberFlagMismatch", {u("rule"), b("has_flag")},
     "composite member HAS_COMPOSITE_MEMBER presence ({1}) disagrees with composition rule 0x{0:02X}"},
    {K::CompositeMemberCountMismatch, "CompositeMemberCountMismatch", {u("declared"), u("actual")},
     "composite member_count mismatch: head declared {0}, but {1} member(s) were supplied"},
    {K::CompositeMemberMissingShard, "CompositeMemberMissingShard", {u("index")},
     "composite member {0} is missing a shard section (partition/overlay members MUST carry HAS_SHARD)"},
    {K::CompositeMemberParentShapeMismatch, "CompositeMemberParentShapeMismatch", {u("index")},
     "composite member {0}: shard parent_shape does not equal the head's shape"},
    {K::CompositeMemberTypeMismatch, "CompositeMemberTypeMismatch", {u("index"), u("member"), u("head")},
     "composite member {0}: decoded type 0x{1:02X} does not equal head type_tag 0x{2:02X}"},
    {K::CompositeOverlayBaseNotFirst, "CompositeOverlayBaseNotFirst", {},
     "overlay composite: the base member (member_role = 0x01) MUST be first, and only the first member may be the "
     "base"},
    {K::CompositeOverlayBaseNotSpanning, "CompositeOverlayBaseNotSpanning", {},
     "overlay composite: the base member MUST span the whole index space (zero shard_offset, shape == head shape)"},
    {K::CompositeOverlayEmpty, "CompositeOverlayEmpty", {},
     "overlay composite MUST have at least one member (the base); member_count = 0 is rejected"},
    {K::CompositePartitionGap, "CompositePartitionGap", {},
     "partition composite: member boxes do not exactly cover the head's index space (gap detected)"},
    {K::CompositePartitionOverlap, "CompositePartitionOverlap", {u("a"), u("b")},
     "partition composite: member {0} and member {1} boxes overlap"},
};

// Catches a kind added without a row, which would otherwise make spec_of read past the end of the
// table.
static_assert(std::size(kErrorTable) == kErrorKindCount);
// The count alone would miss two swapped rows, which would give each kind the other's message.
// Comparing every row's kind with its index catches that.
constexpr bool table_in_declaration_order() {
  for (std::size_t i = 0; i < std::size(kErrorTable); ++i) {
    if (static_cast<std::size_t>(kErrorTable[i].kind) != i) return false;
  }
  return true;
}
static_assert(table_in_declaration_order());

// There is no range check: the assertions above cover the declared enumerators, and a value cast
// from some other number must not get here.
const ErrorSpec& spec_of(ErrorKind kind) { return kErrorTable[static_cast<std::size_t>(kind)]; }

// Reads slots 0 to 3 directly instead of through the running counter, so a magic field has to be
// the only numeric field in its row. The bytes come out in decimal: 00 01 0A FF becomes [0, 1, 10,
// 255].
std::string magic_list(const Error& e) {
  return fmt::format("[{}, {}, {}, {}]", e.field(0), e.field(1), e.field(2), e.field(3));
}


}  // namespace

// The name comes from the same row as the messages, so it equals the leading word of debug().
std::string_view error_kind_name(ErrorKind kind) { return spec_of(kind).name; }

// Builds one format argument per used field, in field order, and lets the row's format place them.
// The number and types of the arguments depend on the kind, hence the dynamic argument store.
std::string Error::display() const {
  const ErrorSpec& spec = spec_of(kind_);
  fmt::dynamic_format_arg_store<fmt::format_context> args;
  // Counts number slots separately from fields, since a text takes an argument position but no
  // slot. In ExtensionTypeFlagMismatch, arguments 0 and 1 come from slots 0 and 1, and argument 2
  // is the text.
  std::size_t numeric = 0;
  for (const FieldSpec& f : spec.fields) {
    switch (f.type) {
      // This leaves only the switch, so the loop goes on; the remaining entries are None too and
      // add no arguments.
      case FieldType::None: break;
      case FieldType::Unsigned: args.push_back(values_[numeric++]); break;
      // Flags are stored as numbers and turned back into words here, so the message reads "flag is
      // true" and not "flag is 1".
      case FieldType::Bool: args.push_back(values_[numeric++] != 0 ? "true" : "false"); break;
      // The store keeps a view without copying its characters. That holds up because text_ belongs
      // to this error and outlives the call to vformat.
      case FieldType::Text: args.push_back(std::string_view(text_)); break;
      // The list is a temporary string, of which the store keeps its own copy until formatting is
      // done.
      case FieldType::Magic: args.push_back(magic_list(*this)); break;
    }
  }
  // The format is interpreted at run time, so a placeholder without a matching field, or one with
  // an unsuitable format specifier, throws fmt::format_error when the error is printed, not when
  // it is compiled.
  return fmt::vformat(spec.format, args);
}

// Collects the fields first and picks the brackets afterwards, because the choice depends on
// whether a named field was met.
std::string Error::debug() const {
  const ErrorSpec& spec = spec_of(kind_);
  std::string out(spec.name);
  std::string parts;
  bool named = false;
  std::size_t numeric = 0;
  for (const FieldSpec& f : spec.fields) {
    // Unlike the break in display(), this one stands outside the switch and ends the loop.
    if (f.type == FieldType::None) break;
    // Every printed field adds at least one character, so empty parts means that this is the first
    // field and needs no separator.
    if (!parts.empty()) parts += ", ";
    named = named || !f.name.empty();
    if (!f.name.empty()) parts += fmt::format("{}: ", f.name);
    switch (f.type) {
      case FieldType::None: break;
      case FieldType::Unsigned: parts += fmt::format("{}", values_[numeric++]); break;
      case FieldType::Bool: parts += values_[numeric++] != 0 ? "true" : "false"; break;
      // The text is put between quotes as it is; quotes or line breaks inside it are not escaped.
      case FieldType::Text: parts += fmt::format("\"{}\"", text_); break;
      case FieldType::Magic: parts += magic_list(*this); break;
    }
  }
  // Kinds without fields print as the bare name, such as EmptyBufferTable, with no empty brackets.
  if (parts.empty()) return out;
  // Doubled braces are literal ones. Two named fields give AlignmentBelowMinimum { alignment: 4,
  // minimum: 64 }, while one unnamed field gives InvalidLayoutTag(255).
  return named ? fmt::format("{} {{ {} }}", out, parts) : fmt::format("{}({})", out, parts);
}

// Streams print the readable message; the debug form has to be asked for by name.
std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.display(); }

// The factories. Numeric fields go to the value slots in declaration order; a
// text field does not take a slot.
Error Error::invalid_shape(std::string reason) { return {K::InvalidShape, {}, std::move(reason)}; }
Error Error::alignment_not_power_of_two(std::uint32_t a) { return {K::AlignmentNotPowerOfTwo, {a}}; }
Error Error::alignment_below_minimum(std::uint32_t a, std::uint32_t m) { return {K::AlignmentBelowMinimum, {a, m}}; }
Error Error::invalid_device_tag(std::uint8_t v) { return {K::InvalidDeviceTag, {v}}; }
Error Error::reserved_device_tag(std::uint8_t v) { return {K::ReservedDeviceTag, {v}}; }
Error Error::device_tag_mismatch(std::uint8_t e, std::uint8_t f) { return {K::DeviceTagMismatch, {e, f}}; }
Error Error::invalid_memory_class(std::uint8_t v) { return {K::InvalidMemoryClass, {v}}; }
Error Error::reserved_memory_class(std::uint8_t v) { return {K::ReservedMemoryClass, {v}}; }
// A reason leaves the number slots empty and travels in the text, moved rather than copied.
Error Error::invalid_quantization(std::string reason) { return {K::InvalidQuantization, {}, std::move(reason)}; }
Error Error::quantization_descriptor_too_short(std::size_t found, std::size_t needed) {
  return {K::QuantizationDescriptorTooShort, {found, needed}};
}
Error Error::invalid_quantization_scheme_tag(std::uint8_t v) { return {K::InvalidQuantizationSchemeTag, {v}}; }
Error Error::reserved_quantization_scheme_tag(std::uint8_t v) { return {K::ReservedQuantizationSchemeTag, {v}}; }
Error Error::private_quantization_scheme_tag(std::uint8_t v) { return {K::PrivateQuantizationSchemeTag, {v}}; }
Error Error::unknown_quantization_scheme_tag(std::uint8_t v) { return {K::UnknownQuantizationSchemeTag, {v}}; }
// All three values are one byte wide and so easy to swap unnoticed: the order is tag, found
// version, highest supported version.
Error Error::unsupported_scheme_version(std::uint8_t tag, std::uint8_t version, std::uint8_t supported) {
  return {K::UnsupportedSchemeVersion, {tag, version, supported}};
}
Error Error::reserved_quantization_flags_bits(std::uint16_t flags, std::uint16_t mask) {
  return {K::ReservedQuantizationFlagsBits, {flags, mask}};
}
// The message prints the size before the scheme, but the slots keep the row's order. Scheme 2 with
// size 12 and limits 16 and 256 reads "invalid block_size 12 for scheme 0x02: must be a power of
// two in [16, 256]".
Error Error::invalid_block_size(std::uint8_t scheme_tag, std::uint32_t block_size, std::uint32_t min,
                                std::uint32_t max) {
  return {K::InvalidBlockSize, {scheme_tag, block_size, min, max}};
}
Error Error::quantization_buffer_aliases_data(std::uint32_t i) { return {K::QuantizationBufferAliasesData, {i}}; }
Error Error::quantization_buffer_index_out_of_range(std::uint32_t i, std::uint32_t n) {
  return {K::QuantizationBufferIndexOutOfRange, {i, n}};
}
Error Error::invalid_type_tag(std::uint8_t v) { return {K::InvalidTypeTag, {v}}; }
Error Error::reserved_type_tag(std::uint8_t v) { return {K::ReservedTypeTag, {v}}; }
Error Error::unknown_type_tag(std::uint8_t v) { return {K::UnknownTypeTag, {v}}; }
Error Error::rank_exceeds_maximum(std::uint32_t r, std::uint32_t m) { return {K::RankExceedsMaximum, {r, m}}; }
Error Error::invalid_layout_tag(std::uint8_t v) { return {K::InvalidLayoutTag, {v}}; }
Error Error::reserved_layout_tag(std::uint8_t v) { return {K::ReservedLayoutTag, {v}}; }
Error Error::named_layout_tag(std::uint8_t v) { return {K::NamedLayoutTag, {v}}; }
Error Error::private_layout_tag(std::uint8_t v) { return {K::PrivateLayoutTag, {v}}; }
Error Error::unknown_layout_tag(std::uint8_t v) { return {K::UnknownLayoutTag, {v}}; }
Error Error::invalid_layout(std::string reason) { return {K::InvalidLayout, {}, std::move(reason)}; }
Error Error::subpaving_nesting_too_deep() { return {K::SubpavingNestingTooDeep, {}}; }
Error Error::invalid_sync_mode(std::uint8_t v) { return {K::InvalidSyncMode, {v}}; }
// The only factory that spreads an array over the slots; all four are taken, and magic_list reads
// them back in the same order.
Error Error::invalid_magic(std::array<std::uint8_t, 4> g) { return {K::InvalidMagic, {g[0], g[1], g[2], g[3]}}; }
Error Error::unsupported_descriptor_version(std::uint8_t major, std::uint8_t minor) {
  return {K::UnsupportedDescriptorVersion, {major, minor}};
}
Error Error::descriptor_too_short(std::uint32_t length) { return {K::DescriptorTooShort, {length}}; }
// Stored as offset, needed, available, although the message names the needed bytes first: (20, 8,
// 3) prints "need 8 bytes at offset 20, have 3".
Error Error::descriptor_truncated(std::size_t offset, std::size_t needed, std::size_t available) {
  return {K::DescriptorTruncated, {offset, needed, available}};
}
Error Error::reserved_descriptor_flag_bits_set(std::uint32_t flags, std::uint32_t mask) {
  return {K::ReservedDescriptorFlagBitsSet, {flags, mask}};
}
// The view is copied into a string, so the error stays valid after the caller's characters are
// gone.
Error Error::reserved_bytes_non_zero(std::string_view field) {
  return {K::ReservedBytesNonZero, {}, std::string(field)};
}
Error Error::empty_buffer_table() { return {K::EmptyBufferTable, {}}; }
// Only two of the three fields come from the caller. The third is worded here from the tag, so the
// message can say which side of the mismatch applies: false with 0xF1 prints "flag is false but
// type_tag 0xF1 is in 0xF0-0xFE".
Error Error::extension_type_flag_mismatch(bool flag_set, std::uint8_t type_tag) {
  // 0xFF is left out of the range, in line with from_tag, which rejects it as invalid before it
  // considers extensions.
  const bool in_range = type_tag >= 0xF0 && type_tag <= 0xFE;
  return {K::ExtensionTypeFlagMismatch, {flag_set, type_tag}, in_range ? "in 0xF0-0xFE" : "not in 0xF0-0xFE"};
}
Error Error::extension_type_packing_invalid(std::uint32_t bit_width, std::uint8_t packing_factor) {
  return {K::ExtensionTypePackingInvalid, {bit_width, packing_factor}};
}
Error Error::extension_type_field_invalid(std::string_view reason) {
  return {K::ExtensionTypeFieldInvalid, {}, std::string(reason)};
}
// The operands are kept apart and never added, so no sum can overflow here. Dimension 1 with
// offset 7, size 4 and parent 10 prints "offset 7 + size 4 > parent 10".
Error Error::shard_out_of_bounds(std::size_t dim, std::uint64_t offset, std::uint64_t size, std::uint64_t parent) {
  return {K::ShardOutOfBounds, {dim, offset, size, parent}};
}
Error Error::statistics_reserved_mask_bits_set(std::uint32_t mask) { return {K::StatisticsReservedMaskBitsSet, {mask}}; }
// The declared length has the 32 bits of its wire field, while the actual one is a size_t and is
// not narrowed.
Error Error::descriptor_length_mismatch(std::uint32_t declared, std::size_t actual) {
  return {K::DescriptorLengthMismatch, {declared, actual}};
}
// Takes a single byte, so a caller with a larger count must clamp it first, as check_buffer_table
// does.
Error Error::composite_head_has_buffers(std::uint8_t count) { return {K::CompositeHeadHasBuffers, {count}}; }
Error Error::composite_head_has_byte_offset(std::uint64_t offset) { return {K::CompositeHeadHasByteOffset, {offset}}; }
Error Error::composite_head_has_quantization() { return {K::CompositeHeadHasQuantization, {}}; }
Error Error::invalid_composition_rule(std::uint8_t v) { return {K::InvalidCompositionRule, {v}}; }
Error Error::reserved_composition_rule(std::uint8_t v) { return {K::ReservedCompositionRule, {v}}; }
Error Error::private_composition_rule(std::uint8_t v) { return {K::PrivateCompositionRule, {v}}; }
// The rule takes slot 0 even though the message prints the operation first; the format swaps them
// with {1} and {0}.
Error Error::invalid_combine_op(std::uint8_t rule, std::uint8_t op) { return {K::InvalidCombineOp, {rule, op}}; }
Error Error::open_composite_reserved() { return {K::OpenCompositeReserved, {}}; }
Error Error::invalid_member_role(std::uint8_t v) { return {K::InvalidMemberRole, {v}}; }
// The flag is stored as 0 or 1 in slot 1, and its Bool field turns it into "true" or "false".
Error Error::composite_member_flag_mismatch(std::uint8_t rule, bool has_flag) {
  return {K::CompositeMemberFlagMismatch, {rule, has_flag}};
}
// Declared comes from the head and actual from the members supplied; the message depends on that
// order.
Error Error::composite_member_count_mismatch(std::uint32_t declared, std::size_t actual) {
  return {K::CompositeMemberCountMismatch, {declared, actual}};
}
Error Error::composite_member_missing_shard(std::size_t i) { return {K::CompositeMemberMissingShard, {i}}; }
Error Error::composite_member_parent_shape_mismatch(std::size_t i) {
  return {K::CompositeMemberParentShapeMismatch, {i}};
}
// Member tag before head tag: both are plain bytes, so swapping them would compile and blame the
// wrong side.
Error Error::composite_member_type_mismatch(std::size_t i, std::uint8_t member, std::uint8_t head) {
  return {K::CompositeMemberTypeMismatch, {i, member, head}};
}
Error Error::composite_overlay_base_not_first() { return {K::CompositeOverlayBaseNotFirst, {}}; }
Error Error::composite_overlay_base_not_spanning() { return {K::CompositeOverlayBaseNotSpanning, {}}; }
Error Error::composite_overlay_empty() { return {K::CompositeOverlayEmpty, {}}; }
Error Error::composite_partition_gap() { return {K::CompositePartitionGap, {}}; }
// The two indexes are printed in the order given and are not sorted, so a caller that wants stable
// messages must pass them in a fixed order.
Error Error::composite_partition_overlap(std::size_t a, std::size_t b) {
  return {K::CompositePartitionOverlap, {a, b}};
}

}  // namespace velmir::core
