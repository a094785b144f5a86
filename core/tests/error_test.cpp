/*
 * Pins the exact text of errors in their two forms: `display`, a sentence for people, and `debug`,
 * which names the variant and its fields. Each case builds an error through its factory function
 * and compares the whole string, so a change of wording, number base or padding fails here.
 */
#include <gtest/gtest.h>

#include "velmir/core/error.hpp"

namespace velmir::core {
namespace {

// The text is only a view, which is sound here because the cases point it at string literals.
struct DisplayCase {
  Error error;
  std::string_view text;
};

// The order of factory arguments need not be the order of printing: `descriptor_truncated(0, 10,
// 4)` takes the offset first but prints the needed 10 bytes before it. Number formats differ by
// message too. Tags print as two hex digits, while the magic message gives the expected bytes in
// hex and the received ones in decimal, so 0x50 appears as 80. The extension flag message also
// switches between "is in" and "is not in" according to the flag.
TEST(ErrorDisplay, PrintsFieldsInTheirPrintedOrder) {
  const DisplayCase cases[] = {
      {Error::descriptor_truncated(0, 10, 4), "descriptor truncated: need 10 bytes at offset 0, have 4"},
      {Error::invalid_combine_op(0x02, 0x07), "invalid combine_op 0x07 for composition rule 0x02"},
      {Error::reserved_quantization_flags_bits(1, 0xFFFE),
       "reserved quantization flags bits set: 0x0001 (reserved mask: 0xFFFE)"},
      {Error::extension_type_flag_mismatch(false, 0xF3),
       "HAS_EXTENSION_TYPE flag is false but type_tag 0xF3 is in 0xF0-0xFE"},
      {Error::extension_type_flag_mismatch(true, 0x03),
       "HAS_EXTENSION_TYPE flag is true but type_tag 0x03 is not in 0xF0-0xFE"},
      {Error::composite_member_flag_mismatch(0x01, true),
       "composite member HAS_COMPOSITE_MEMBER presence (true) disagrees with composition rule 0x01"},
      {Error::invalid_magic({0x50, 0x4B, 0x03, 0x04}), "invalid magic: expected 56 4C 4D 52, got [80, 75, 3, 4]"},
      {Error::invalid_block_size(0x03, 48, 16, 4096),
       "invalid block_size 48 for scheme 0x03: must be a power of two in [16, 4096]"},
      {Error::private_layout_tag(0xF1),
       "private layout tag: 0xF1 is in the private-extension range (0xF0\u20130xFE)"},
      {Error::private_quantization_scheme_tag(0xF0),
       "private quantization scheme tag: 0xF0 is implementation-private and not interpretable by this library"},
      {Error::reserved_descriptor_flag_bits_set(0x100, 0xFFFFFF00),
       "reserved flag bits set: 0x00000100 (reserved mask: 0xFFFFFF00)"},
      {Error::reserved_bytes_non_zero("statistics._reserved2"), "reserved field 'statistics._reserved2' must be 0x00"},
      {Error::invalid_type_tag(0xFF),
       "invalid type tag: 0xFF is permanently reserved and must never appear in a descriptor"},
      {Error::shard_out_of_bounds(1, 4, 8, 10), "shard out of bounds on dim 1: offset 4 + size 8 > parent 10"},
      {Error::subpaving_nesting_too_deep(), "layout nesting depth exceeds the implementation limit of 8 levels"},
      {Error::invalid_shape("x"), "invalid shape or stride: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text) << c.error.debug();
}

// The debug form depends on the payload: named fields go in braces, a lone value in parentheses
// and in decimal (0xFF becomes 255), text in quotes, and a variant without fields prints its bare
// name.
TEST(ErrorDebug, NamesTheVariantAndItsFields) {
  EXPECT_EQ(Error::descriptor_truncated(0, 10, 4).debug(),
            "DescriptorTruncated { offset: 0, needed: 10, available: 4 }");
  EXPECT_EQ(Error::invalid_type_tag(0xFF).debug(), "InvalidTypeTag(255)");
  EXPECT_EQ(Error::empty_buffer_table().debug(), "EmptyBufferTable");
  EXPECT_EQ(Error::invalid_layout("bad").debug(), "InvalidLayout(\"bad\")");
}

TEST(ErrorKindName, FollowsDeclarationOrder) {
  EXPECT_EQ(error_kind_name(ErrorKind::InvalidShape), "InvalidShape");
  EXPECT_EQ(error_kind_name(ErrorKind::CompositePartitionOverlap), "CompositePartitionOverlap");
}

}  // namespace
}  // namespace velmir::core
