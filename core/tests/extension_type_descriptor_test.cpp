/*
 * Checks the validation of extension type descriptors, which give the width, packing and number
 * format of an element type outside the named set. The table test feeds argument sets to `create`
 * and compares the error text, with an empty string standing for success. The last test reads an
 * accepted descriptor back through its accessors.
 */
#include <string>

#include <gtest/gtest.h>

#include "layout_test_support.hpp"
#include "velmir/core/extension_type_descriptor.hpp"

namespace velmir::core {
namespace {

using testing::outcome;

// Apart from the name and the expected text, the members follow the parameter order of `create`,
// so a row reads like a call.
struct ExtensionCase {
  const char* name;
  std::uint32_t bit_width;
  std::uint8_t packing_factor;
  bool is_float;
  bool is_signed;
  std::uint8_t sign_bits;
  std::uint8_t exponent_bits;
  std::uint8_t mantissa_bits;
  std::uint32_t exponent_bias;
  std::string expected;
};

constexpr const char* kSignBits = "extension type field invalid: sign_bits must be 0 or 1";
constexpr const char* kFloatSigned =
    "extension type field invalid: is_signed must be false for float types; a float's sign is carried by sign_bits";
constexpr const char* kIntegerFields =
    "extension type field invalid: sign_bits, exponent_bits, mantissa_bits and exponent_bias must be 0 for integer "
    "types";

// The packing rule is checked first, then the range of `sign_bits`, then the rule for floats or
// for integers. Some rows break two rules at once to prove this: width 3 with two sign bits
// reports only the packing. Widths 1, 2 and 4 need the factor that fills a byte, so width 4 takes
// 2, while 8, 12 and 16 take 1. Width 6 is refused with either factor tried.
TEST(ExtensionTypeDescriptorCreate, AppliesTheFourRulesInOrder) {
  const ExtensionCase cases[] = {
      {"width 1", 1, 8, false, false, 0, 0, 0, 0, ""},
      {"width 2", 2, 4, false, true, 0, 0, 0, 0, ""},
      {"width 4", 4, 2, false, false, 0, 0, 0, 0, ""},
      {"width 4 unpacked", 4, 1, false, false, 0, 0, 0, 0, "extension type packing invalid: bit_width=4, packing_factor=1"},
      {"width 8 packed", 8, 2, false, false, 0, 0, 0, 0, "extension type packing invalid: bit_width=8, packing_factor=2"},
      {"width 12", 12, 1, false, false, 0, 0, 0, 0, ""},
      {"width 0", 0, 1, false, false, 0, 0, 0, 0, "extension type packing invalid: bit_width=0, packing_factor=1"},
      {"width 6, factor 1", 6, 1, false, false, 0, 0, 0, 0, "extension type packing invalid: bit_width=6, packing_factor=1"},
      {"width 6, factor 2", 6, 2, false, false, 0, 0, 0, 0, "extension type packing invalid: bit_width=6, packing_factor=2"},
      {"packing before sign bits", 3, 1, true, true, 2, 0, 0, 0,
       "extension type packing invalid: bit_width=3, packing_factor=1"},
      {"sign bits before the integer rule", 8, 1, false, false, 2, 0, 0, 0, kSignBits},
      {"sign bits before the float rule", 8, 1, true, true, 2, 0, 0, 0, kSignBits},
      {"signed float", 8, 1, true, true, 1, 4, 3, 7, kFloatSigned},
      {"half precision", 16, 1, true, false, 1, 5, 10, 15, ""},
      {"integer with exponent bits", 8, 1, false, false, 0, 4, 0, 0, kIntegerFields},
      {"integer with a sign bit", 8, 1, false, true, 1, 0, 0, 0, kIntegerFields},
      {"integer with a bias", 16, 1, false, false, 0, 0, 0, 1, kIntegerFields},
      {"widths need not add up", 32, 1, true, false, 0, 1, 1, 0, ""},
  };
  for (const auto& c : cases) {
    // The last two arguments, which `has_nan` and `has_inf` return, stay fixed because no rule in
    // this table concerns them.
    const auto made = ExtensionTypeDescriptor::create(c.bit_width, c.packing_factor, c.is_float, c.is_signed, c.sign_bits,
                                                      c.exponent_bits, c.mantissa_bits, c.exponent_bias, true, false);
    EXPECT_EQ(outcome(made), c.expected) << c.name;
  }
}

TEST(ExtensionTypeDescriptorCreate, KeepsEveryField) {
  // The values are those of IEEE half precision: 1 + 5 + 10 bits make 16, with a bias of 15.
  // `create` does not demand such a sum, as the last table row shows.
  const auto made = ExtensionTypeDescriptor::create(16, 1, true, false, 1, 5, 10, 15, true, false).value();
  EXPECT_EQ(made.bit_width(), 16u);
  EXPECT_EQ(made.packing_factor(), 1);
  EXPECT_TRUE(made.is_float());
  EXPECT_FALSE(made.is_signed());
  EXPECT_EQ(made.sign_bits(), 1);
  EXPECT_EQ(made.exponent_bits(), 5);
  EXPECT_EQ(made.mantissa_bits(), 10);
  EXPECT_EQ(made.exponent_bias(), 15u);
  EXPECT_TRUE(made.has_nan());
  EXPECT_FALSE(made.has_inf());
  // The two descriptors differ only in the final flag, so equality has to take it into account.
  EXPECT_NE(made, ExtensionTypeDescriptor::create(16, 1, true, false, 1, 5, 10, 15, true, true).value());
}

}  // namespace
}  // namespace velmir::core
