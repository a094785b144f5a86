/*
 * Tests the quantization schemes from construction through their encoded blocks and back. The
 * constructor tests fix which arguments are refused, in what order and with which text. The block
 * tests share one table of schemes and their exact bytes, used for encoding, decoding, truncation
 * and single-byte corruption, while two further tables hold blocks that the decoder must refuse or
 * accept. The rules differ by scheme: per-block accepts 0xFFFFFFFF as a buffer index where the
 * others refuse it, and Nf4 is validated by a separate check instead of its constructor.
 */
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <limits>
#include <string>

#include "velmir/core/quantization.hpp"

namespace velmir::core {
namespace {

using Made = Result<QuantizationDescriptor>;
using Kind = ElementType::Kind;
// Marks an absent zero point in the encoded form. It is refused as a scale index by per-channel,
// NF4 and MXFP, but per-block lets it through as a plain number.
constexpr std::uint32_t kMax = 0xFFFFFFFF;
const ElementType kF16 = ElementType::named(Kind::Float16);
const ElementType kBF16 = ElementType::named(Kind::BFloat16);
const ElementType kF32 = ElementType::named(Kind::Float32);

// Turns spaced hex text into bytes. Only the space character is skipped, so the double spaces that
// group the fields in the tables have no effect on the result.
std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::string digits;
  for (const char c : text) {
    if (c != ' ') digits.push_back(c);
  }
  // Digits are taken in pairs, and the i + 1 bound keeps substr from reading half a pair at the
  // end. Empty text gives an empty vector, which the decode table uses for a zero-length block.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Wraps the result of a scheme's own create in the common descriptor type, so that one table can
// hold calls to different schemes. An error is passed on unchanged, which keeps its text
// comparable.
template <class S>
Made as_descriptor(Result<S> made) {
  if (!made) return std::unexpected(made.error());
  return QuantizationDescriptor(*made);
}

// Reduces a result to one string, so a wrongly accepted input shows "ok" against the expected
// error text and a wrongly refused one shows its error.
std::string outcome(const Made& made) { return made ? std::string("ok") : made.error().display(); }

// For inputs that must be valid. EXPECT_TRUE records a failure but does not return, so the
// dereference below relies on the arguments being acceptable.
QuantizationDescriptor must(Made made) {
  EXPECT_TRUE(made.has_value()) << made.error().display();
  return *made;
}

// Adds the prefix that display() puts before this kind of error. Block-size errors have their own
// wording and are written out in full in the tables.
std::string invalid(std::string_view text) { return "invalid quantization descriptor: " + std::string(text); }

// ---- constructors ----

struct ConstructorCase {
  const char* name;
  std::function<Made()> make;
  std::string text;  // "ok" when accepted
};

// Where a row breaks two rules, its text tells which check runs first. Block size 48 with an Int8
// scale type must report the block size, and an MXFP block of 24 with a sentinel scale index must
// do the same.
TEST(QuantizationConstructors, RefuseWithExactTextsInCheckOrder) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The offending value follows this text. The sign of zero and of infinity is shown, but NaN
  // prints the same with either sign.
  const std::string scale_text = invalid("per-tensor affine scale must be finite and non-zero, got ");
  // The constructor's wording ends with "(reserved sentinel)", while the decoder's text for the
  // same rule stops before it, so the two can't share a string.
  const std::string sentinel_text = invalid("scale_buffer_index must not be 0xFFFFFFFF (reserved sentinel)");
  const std::string missing_zero_point = invalid("SYMMETRIC flag is not set but zero_point_buffer_index is 0xFFFFFFFF");
  const std::string per_block_type = invalid("per-block affine scale_type must be Float16, BFloat16, or Float32, got ");
  const std::string mxfp_sentinel = invalid("MXFP scale_buffer_index must not be 0xFFFFFFFF");
  const ConstructorCase cases[] = {
      {"per-tensor zero", [] { return as_descriptor(PerTensorAffine::create(0.0f, 0)); }, scale_text + "0"},
      {"per-tensor negative zero", [] { return as_descriptor(PerTensorAffine::create(-0.0f, 0)); }, scale_text + "-0"},
      {"per-tensor inf", [=] { return as_descriptor(PerTensorAffine::create(inf, 0)); }, scale_text + "inf"},
      {"per-tensor -inf", [=] { return as_descriptor(PerTensorAffine::create(-inf, 0)); }, scale_text + "-inf"},
      {"per-tensor NaN", [=] { return as_descriptor(PerTensorAffine::create(nan, 0)); }, scale_text + "NaN"},
      {"per-tensor -NaN", [=] { return as_descriptor(PerTensorAffine::create(-nan, 0)); }, scale_text + "NaN"},
      {"per-tensor -1.5", [] { return as_descriptor(PerTensorAffine::create(-1.5f, 7)); }, "ok"},
      {"per-tensor denormal", [] {
         // The smallest denormal is finite and not zero, so it has to pass. A check for normal
         // numbers would wrongly refuse it.
         return as_descriptor(PerTensorAffine::create(std::numeric_limits<float>::denorm_min(), 0));
       }, "ok"},
      {"per-channel symmetric sentinel", [] { return as_descriptor(PerChannelAffine::create_symmetric(0, kMax)); },
       sentinel_text},
      {"per-channel asymmetric: scale before zero point",
       [] { return as_descriptor(PerChannelAffine::create_asymmetric(0, kMax, kMax)); }, sentinel_text},
      {"per-channel asymmetric missing zero point",
       [] { return as_descriptor(PerChannelAffine::create_asymmetric(0, 1, kMax)); }, missing_zero_point},
      {"per-channel asymmetric", [] { return as_descriptor(PerChannelAffine::create_asymmetric(kMax, 1, 2)); }, "ok"},
      {"per-block block 1", [] { return as_descriptor(PerBlockAffine::create_symmetric(0, 1, 1, kF32)); },
       "invalid block_size 1 for scheme 0x03: must be a power of two in [2, 4294967295]"},
      {"per-block block 0", [] { return as_descriptor(PerBlockAffine::create_asymmetric(0, 0, 1, 2, kF32)); },
       "invalid block_size 0 for scheme 0x03: must be a power of two in [2, 4294967295]"},
      {"per-block block 48 before scale type",
       [] { return as_descriptor(PerBlockAffine::create_symmetric(0, 48, 1, ElementType::named(Kind::Int8))); },
       "invalid block_size 48 for scheme 0x03: must be a power of two in [2, 4294967295]"},
      {"per-block Int8", [] {
         // Block size 64 is valid here, so the scale type is reached and reported, unlike in the
         // row above with block size 48.
         return as_descriptor(PerBlockAffine::create_symmetric(0, 64, 1, ElementType::named(Kind::Int8)));
       }, per_block_type + "Int8"},
      {"per-block Float64", [] {
         return as_descriptor(PerBlockAffine::create_asymmetric(0, 64, 1, 2, ElementType::named(Kind::Float64)));
       }, per_block_type + "Float64"},
      {"per-block extension", [] {
         // The extension tag is printed in decimal: 0xF2 appears as 242.
         return as_descriptor(PerBlockAffine::create_symmetric(0, 64, 1, ElementType::extension(0xF2)));
       }, per_block_type + "Extension(242)"},
      {"per-block indices pass unchanged",
       [] { return as_descriptor(PerBlockAffine::create_asymmetric(0, 0x80000000, kMax, kMax, kBF16)); }, "ok"},
      {"per-block block 2", [] { return as_descriptor(PerBlockAffine::create_symmetric(0, 2, kMax, kF16)); }, "ok"},
      {"mxfp block 8", [] { return as_descriptor(Mxfp::create(0, 8, 1)); },
       "invalid block_size 8 for scheme 0x05: must be a power of two in [16, 2048]"},
      {"mxfp block 4096", [] { return as_descriptor(Mxfp::create(0, 4096, 1)); },
       "invalid block_size 4096 for scheme 0x05: must be a power of two in [16, 2048]"},
      {"mxfp block 24 before sentinel", [] { return as_descriptor(Mxfp::create(0, 24, kMax)); },
       "invalid block_size 24 for scheme 0x05: must be a power of two in [16, 2048]"},
      {"mxfp sentinel", [] { return as_descriptor(Mxfp::create(0, 32, kMax)); }, mxfp_sentinel},
      {"mxfp block 16", [] { return as_descriptor(Mxfp::create(0, 16, 1)); }, "ok"},
      {"mxfp block 2048", [] { return as_descriptor(Mxfp::create(0, 2048, 1)); }, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.make()), c.text) << c.name;
}

// Reads the values back through the accessors, since an accepted construction alone would not
// reveal swapped or altered fields.
TEST(QuantizationConstructors, KeepTheirFields) {
  const auto symmetric = *PerChannelAffine::create_symmetric(3, 4);
  EXPECT_EQ(symmetric.axis(), 3u);
  EXPECT_EQ(symmetric.scale_buffer_index(), 4u);
  // The symmetric form reports no zero point at all. The 0xFFFFFFFF written for it in the encoded
  // block must not leak out through this accessor.
  EXPECT_EQ(symmetric.zero_point_buffer_index(), std::nullopt);
  EXPECT_EQ(PerChannelAffine::create_asymmetric(3, 4, 5)->zero_point_buffer_index(), 5u);
  const auto block = *PerBlockAffine::create_asymmetric(1, 64, kMax, kMax, kBF16);
  // Per-block keeps 0xFFFFFFFF as given for both indices, and the zero point counts as present.
  EXPECT_EQ(block.scale_buffer_index(), kMax);
  EXPECT_EQ(block.zero_point_buffer_index(), kMax);
  EXPECT_EQ(block.scale_type(), kBF16);
  const auto per_tensor = *PerTensorAffine::create(0.02f, -128);
  // Compares bit patterns, so the scale has to be stored as the very same float with no detour
  // through another rounding.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(per_tensor.scale()), std::bit_cast<std::uint32_t>(0.02f));
  EXPECT_EQ(per_tensor.zero_point(), -128);
}

// Nf4's constructor returns a plain object and accepts any numbers, so an instance can hold values
// the decoder would refuse. check() is where the limits are applied, with the block size tested
// before the scale index: block size 4 with index 0xFFFFFFFF reports the block size.
TEST(Nf4, CheckAppliesTheReaderRules) {
  // The accepted rows sit at the edges: 8 is the smallest block size, and 0x80000000 is the
  // largest power of two that fits in 32 bits. The axis is not limited, as 0xFFFFFFFF passes.
  const struct {
    Nf4 scheme;
    std::string text;
  } cases[] = {
      {Nf4(0, 4, 1), "invalid block_size 4 for scheme 0x04: must be a power of two in [8, 4294967295]"},
      {Nf4(0, 24, 1), "invalid block_size 24 for scheme 0x04: must be a power of two in [8, 4294967295]"},
      {Nf4(5, 4, kMax), "invalid block_size 4 for scheme 0x04: must be a power of two in [8, 4294967295]"},
      {Nf4(0, 64, kMax), invalid("NF4 scale_buffer_index must not be 0xFFFFFFFF")},
      {Nf4(0, 8, 1), "ok"},
      {Nf4(kMax, 0x80000000, 0), "ok"},
  };
  for (const auto& c : cases) {
    const auto checked = c.scheme.check();
    EXPECT_EQ(checked ? std::string("ok") : checked.error().display(), c.text) << c.scheme.block_size();
  }
}

// ---- encoded blocks ----

struct BlockCase {
  // Pairs a scheme with its exact encoded form. The descriptor reports 0 for a field its scheme
  // lacks: axis and block size for per-tensor, block size for per-channel.
  const char* name;
  QuantizationDescriptor scheme;
  const char* bytes;
  std::uint32_t axis;
  std::uint32_t block_size;
};

// Each block starts with the scheme tag, the version and a 16-bit flags field, followed by
// little-endian fields. In the per-tensor row 0.5 is 0x3F000000, written 00 00 00 3F, and zero
// point -3 becomes FD FF FF FF. The symmetric rows set flag bit 0 and fill the zero-point slot
// with FF FF FF FF. Per-channel and per-block end with a scale type tag and three zero bytes.
// Adding a row here extends all the tests that loop over this table.
std::vector<BlockCase> block_cases() {
  return {
      {"per-tensor", must(as_descriptor(PerTensorAffine::create(0.5f, -3))),
       "01 01 00 00  00 00 00 3F  FD FF FF FF  00 00 00 00", 0, 0},
      {"per-channel symmetric", must(as_descriptor(PerChannelAffine::create_symmetric(2, 1))),
       "02 01 01 00  02 00 00 00  01 00 00 00  FF FF FF FF  03 00 00 00", 2, 0},
      {"per-channel asymmetric", must(as_descriptor(PerChannelAffine::create_asymmetric(1, 2, 3))),
       "02 01 00 00  01 00 00 00  02 00 00 00  03 00 00 00  03 00 00 00", 1, 0},
      {"per-block symmetric", must(as_descriptor(PerBlockAffine::create_symmetric(0, 64, 1, kF16))),
       "03 01 01 00  00 00 00 00  40 00 00 00  01 00 00 00  FF FF FF FF  01 00 00 00", 0, 64},
      {"per-block asymmetric", must(as_descriptor(PerBlockAffine::create_asymmetric(1, 32, 2, 3, kBF16))),
       "03 01 00 00  01 00 00 00  20 00 00 00  02 00 00 00  03 00 00 00  02 00 00 00", 1, 32},
      {"per-block sentinel indices",
       must(as_descriptor(PerBlockAffine::create_asymmetric(7, 0x80000000, kMax, kMax, kF32))),
       "03 01 00 00  07 00 00 00  00 00 00 80  FF FF FF FF  FF FF FF FF  03 00 00 00", 7, 0x80000000},
      {"nf4", Nf4(1, 64, 1), "04 01 00 00  01 00 00 00  40 00 00 00  01 00 00 00", 1, 64},
      {"nf4 smallest block", Nf4(kMax, 8, 0), "04 01 00 00  FF FF FF FF  08 00 00 00  00 00 00 00", kMax, 8},
      {"mxfp", must(as_descriptor(Mxfp::create(1, 32, 1))), "05 01 00 00  01 00 00 00  20 00 00 00  01 00 00 00", 1,
       32},
      {"mxfp largest block", must(as_descriptor(Mxfp::create(0, 2048, 5))),
       "05 01 00 00  00 00 00 00  00 08 00 00  05 00 00 00", 0, 2048},
  };
}

TEST(QuantizationBlock, EncodesEachSchemeByteExact) {
  for (const auto& c : block_cases()) {
    const auto expected = hex(c.bytes);
    EXPECT_EQ(c.scheme.encode_to_vec(), expected) << c.name;
    EXPECT_EQ(c.scheme.encoded_size(), expected.size()) << c.name;
    // The tag is the first encoded byte, so the accessor is checked against the block itself and
    // needs no column of its own.
    EXPECT_EQ(c.scheme.scheme_tag(), expected[0]) << c.name;
    EXPECT_EQ(c.scheme.axis(), c.axis) << c.name;
    EXPECT_EQ(c.scheme.block_size(), c.block_size) << c.name;
  }
}

TEST(QuantizationBlock, EncodeIntoWritesOnlyTheSchemeBytes) {
  for (const auto& c : block_cases()) {
    const auto expected = hex(c.bytes);
    // The longest block is 24 bytes, so at least 8 filler bytes remain behind every encoding to
    // reveal a write past its end.
    std::vector<std::uint8_t> out(32, 0xAA);
    // This has to be an ASSERT, because the iterator ranges below are only meaningful once the
    // written length is known to match.
    ASSERT_EQ(c.scheme.encode_into(out), expected.size()) << c.name;
    EXPECT_EQ(std::vector(out.begin(), out.begin() + expected.size()), expected) << c.name;
    // The filler after the block must survive, which lets a caller encode into the middle of a
    // larger buffer.
    EXPECT_EQ(std::vector(out.begin() + expected.size(), out.end()),
              std::vector<std::uint8_t>(32 - expected.size(), 0xAA)) << c.name;

    // One byte short is the tightest failing size, so it catches a length comparison that is off
    // by one.
    std::vector<std::uint8_t> short_out(expected.size() - 1, 0xAA);
    const auto refused = c.scheme.encode_into(short_out);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error().display(), invalid(fmt::format("output buffer too short: need {} bytes, have {}",
                                                             expected.size(), expected.size() - 1)));
    // The size is checked before the first byte is written, so a refused call leaves the buffer as
    // it was and not half filled.
    EXPECT_EQ(short_out, std::vector<std::uint8_t>(expected.size() - 1, 0xAA)) << c.name;
  }
  std::vector<std::uint8_t> ten(10);
  // Here the buffer could hold the 4-byte header but not the whole block. The error states the
  // full 20 bytes and not the size of the part that failed to fit.
  EXPECT_EQ(QuantizationDescriptor(*PerChannelAffine::create_symmetric(0, 1)).encode_into(ten).error().display(),
            invalid("output buffer too short: need 20 bytes, have 10"));
}

TEST(QuantizationBlock, DecodesEachBlockAndIgnoresTrailingBytes) {
  for (const auto& c : block_cases()) {
    auto bytes = hex(c.bytes);
    EXPECT_EQ(outcome(QuantizationDescriptor::decode(bytes)), "ok") << c.name;
    // Compares whole schemes as well as success, so a field read from the wrong offset fails even
    // though the block was accepted.
    EXPECT_EQ(QuantizationDescriptor::decode(bytes), c.scheme) << c.name;
    bytes[1] = 0;  // version 0 reads like version 1
    EXPECT_EQ(QuantizationDescriptor::decode(bytes), c.scheme) << c.name;
    // The block length follows from the scheme tag and not from the span, so a block may be read
    // from the front of a longer buffer. A caller moves on by encoded_size().
    bytes.push_back(0x5A);
    EXPECT_EQ(QuantizationDescriptor::decode(bytes), c.scheme) << c.name;
  }
}

// Cuts each valid block at every length from 0 up to one byte less than complete, so the decoder
// has to check the length before it reads a field.
TEST(QuantizationBlock, EveryTruncationIsTooShort) {
  for (const auto& c : block_cases()) {
    const auto bytes = hex(c.bytes);
    for (std::size_t length = 0; length < bytes.size(); ++length) {
      const auto decoded = QuantizationDescriptor::decode(std::span(bytes).first(length));
      ASSERT_FALSE(decoded.has_value()) << c.name << " length " << length;
      // Under four bytes the header itself is incomplete and the required length is given as 4.
      // From four bytes on the scheme is known and its full size is given: a per-channel block cut
      // to 19 bytes reports 20, cut to 3 it reports 4.
      EXPECT_EQ(decoded.error(), Error::quantization_descriptor_too_short(length, length < 4 ? 4 : bytes.size()))
          << c.name << " length " << length << ": " << decoded.error().display();
    }
  }
}

// Any single-byte change either fails or reads back as exactly the changed bytes
// (version normalised to 1): the reader accepts nothing the writer cannot produce.
TEST(QuantizationBlock, EveryCorruptedByteIsRefusedOrReencodesToItself) {
  for (const auto& c : block_cases()) {
    const auto original = hex(c.bytes);
    for (std::size_t at = 0; at < original.size(); ++at) {
      // The unchanged value is among the 256, so a plain round trip is covered as well.
      for (unsigned value = 0; value < 256; ++value) {
        auto bytes = original;
        bytes[at] = static_cast<std::uint8_t>(value);
        const auto decoded = QuantizationDescriptor::decode(bytes);
        // Refusal is one of the two permitted outcomes. Which error it gives is left to the tests
        // with fixed error tables.
        if (!decoded) continue;
        auto expected = bytes;
        // A changed tag can turn a block into a shorter scheme. The asymmetric per-block row with
        // tag 0x04 reads as a valid NF4 block of 16 bytes, so its last 8 bytes are trailing data
        // and must be left out of the comparison.
        expected.resize(decoded->encoded_size());
        // The version is not kept in the decoded scheme. A byte changed to 0 is accepted, yet
        // encoding writes 1 again.
        expected[1] = 1;
        ASSERT_EQ(decoded->encode_to_vec(), expected) << c.name << " byte " << at << " = " << value;
      }
    }
  }
}

// Holds the full Error instead of its text, so the kind and the numbers in it are compared too.
struct DecodeCase {
  const char* bytes;
  Error error;
};

// Unlike invalid(), this builds the Error itself, so the text goes in without the display prefix.
Error text(std::string_view t) { return Error::invalid_quantization(std::string(t)); }

// Rows that break several rules show which one is tested first. For per-channel the order is
// length, flags, scale index, scale type tag, reserved bytes, and last the agreement between the
// SYMMETRIC flag and the zero-point index. Per-block tests the block size where per-channel tests
// the scale index. Per-tensor looks at its reserved bytes before the scale, so a zero scale with a
// non-zero reserved byte reports the reserved bytes.
TEST(QuantizationBlock, DecodeRefusesInCheckOrder) {
  const Error set_but_present = text("SYMMETRIC flag is set but zero_point_buffer_index is not 0xFFFFFFFF");
  const Error clear_but_absent = text("SYMMETRIC flag is not set but zero_point_buffer_index is 0xFFFFFFFF");
  const Error per_tensor_reserved = text("per-tensor affine reserved bytes [12..16] must be 0x00");
  const std::string scale = "per-tensor affine scale must be finite and non-zero, got ";
  // The tag is judged as soon as one byte exists, so the single byte FE is a private tag and not a
  // short block, while 05 FF 00 is short before its version is looked at. Flag errors carry the
  // mask of forbidden bits: 0xFFFE where bit 0 means SYMMETRIC, 0xFFFF for schemes without flags.
  // NF4 and MXFP test the flags, then the block size, then the scale index.
  const DecodeCase cases[] = {
      // header: tag before length, length before version
      {"", Error::quantization_descriptor_too_short(0, 4)},
      {"F3", Error::private_quantization_scheme_tag(0xF3)},
      {"F0 01 00 00", Error::private_quantization_scheme_tag(0xF0)},
      {"FE", Error::private_quantization_scheme_tag(0xFE)},
      {"06", Error::unknown_quantization_scheme_tag(0x06)},
      {"5F 01 00 00", Error::unknown_quantization_scheme_tag(0x5F)},
      {"60", Error::reserved_quantization_scheme_tag(0x60)},
      {"EF", Error::reserved_quantization_scheme_tag(0xEF)},
      {"00", Error::invalid_quantization_scheme_tag(0x00)},
      {"FF 01 00 00", Error::invalid_quantization_scheme_tag(0xFF)},
      {"01", Error::quantization_descriptor_too_short(1, 4)},
      {"05 FF 00", Error::quantization_descriptor_too_short(3, 4)},
      {"01 02 00 00", Error::unsupported_scheme_version(0x01, 2, 1)},
      {"05 02 00 00", Error::unsupported_scheme_version(0x05, 2, 1)},
      {"03 FF 01 00  00 00 00 00  40 00 00 00  01 00 00 00  FF FF FF FF  01 00 00 00",
       Error::unsupported_scheme_version(0x03, 255, 1)},
      // per-tensor
      {"01 01 01 00  00 00 00 3F  00 00 00 00  00 00 00", Error::quantization_descriptor_too_short(15, 16)},
      {"01 01 01 00  00 00 00 3F  00 00 00 00  00 00 00 00", Error::reserved_quantization_flags_bits(0x0001, 0xFFFF)},
      {"01 01 00 80  00 00 00 00  00 00 00 00  00 00 00 01", Error::reserved_quantization_flags_bits(0x8000, 0xFFFF)},
      {"01 01 00 00  00 00 00 3F  00 00 00 00  00 00 00 01", per_tensor_reserved},
      {"01 01 00 00  00 00 00 00  00 00 00 00  01 00 00 00", per_tensor_reserved},
      {"01 01 00 00  00 00 00 00  00 00 00 00  00 00 00 00", text(scale + "0")},
      {"01 01 00 00  00 00 00 80  00 00 00 00  00 00 00 00", text(scale + "-0")},
      {"01 01 00 00  00 00 80 7F  00 00 00 00  00 00 00 00", text(scale + "inf")},
      {"01 01 00 00  00 00 80 FF  00 00 00 00  00 00 00 00", text(scale + "-inf")},
      {"01 01 00 00  00 00 C0 7F  00 00 00 00  00 00 00 00", text(scale + "NaN")},
      {"01 01 00 00  01 00 C0 FF  00 00 00 00  00 00 00 00", text(scale + "NaN")},
      // per-channel
      {"02 01 01 00  00 00 00 00  01 00 00 00  FF FF FF FF  03 00 00",
       Error::quantization_descriptor_too_short(19, 20)},
      {"02 01 03 00  00 00 00 00  FF FF FF FF  07 00 00 00  01 00 00 09",
       Error::reserved_quantization_flags_bits(0x0003, 0xFFFE)},
      {"02 01 01 00  00 00 00 00  FF FF FF FF  FF FF FF FF  01 00 00 00",
       text("scale_buffer_index must not be 0xFFFFFFFF")},
      {"02 01 01 00  00 00 00 00  01 00 00 00  07 00 00 00  01 00 00 09",
       text("per-channel affine scale_type_tag must be 0x03 (float32) in v1, got 0x01")},
      {"02 01 01 00  00 00 00 00  01 00 00 00  07 00 00 00  03 00 09 00",
       text("per-channel affine reserved bytes [17..20] must be 0x00")},
      {"02 01 01 00  00 00 00 00  01 00 00 00  07 00 00 00  03 00 00 00", set_but_present},
      {"02 01 00 00  00 00 00 00  01 00 00 00  FF FF FF FF  03 00 00 00", clear_but_absent},
      // per-block
      {"03 01 01 00  00 00 00 00  40 00 00 00  01 00 00 00  FF FF FF FF  01 00 00",
       Error::quantization_descriptor_too_short(23, 24)},
      {"03 01 02 00  00 00 00 00  01 00 00 00  01 00 00 00  05 00 00 00  09 00 00 09",
       Error::reserved_quantization_flags_bits(0x0002, 0xFFFE)},
      {"03 01 01 00  00 00 00 00  01 00 00 00  01 00 00 00  FF FF FF FF  01 00 00 00",
       Error::invalid_block_size(0x03, 1, 2, kMax)},
      {"03 01 01 00  00 00 00 00  00 00 00 00  01 00 00 00  FF FF FF FF  01 00 00 00",
       Error::invalid_block_size(0x03, 0, 2, kMax)},
      {"03 01 01 00  00 00 00 00  30 00 00 00  01 00 00 00  05 00 00 00  00 00 00 09",
       Error::invalid_block_size(0x03, 48, 2, kMax)},
      {"03 01 01 00  00 00 00 00  40 00 00 00  01 00 00 00  05 00 00 00  04 00 00 09",
       text("per-block affine scale_type_tag must be 0x01, 0x02, or 0x03, got 0x04")},
      {"03 01 00 00  00 00 00 00  40 00 00 00  01 00 00 00  05 00 00 00  00 00 00 00",
       text("per-block affine scale_type_tag must be 0x01, 0x02, or 0x03, got 0x00")},
      {"03 01 01 00  00 00 00 00  40 00 00 00  01 00 00 00  05 00 00 00  01 00 00 01",
       text("per-block affine reserved bytes [21..24] must be 0x00")},
      {"03 01 01 00  00 00 00 00  40 00 00 00  01 00 00 00  05 00 00 00  01 00 00 00", set_but_present},
      // NF4
      {"04 01 00 00  00 00 00 00  40 00 00 00  01 00 00", Error::quantization_descriptor_too_short(15, 16)},
      {"04 01 01 00  00 00 00 00  04 00 00 00  FF FF FF FF", Error::reserved_quantization_flags_bits(0x0001, 0xFFFF)},
      {"04 01 00 00  00 00 00 00  04 00 00 00  FF FF FF FF", Error::invalid_block_size(0x04, 4, 8, kMax)},
      {"04 01 00 00  00 00 00 00  18 00 00 00  01 00 00 00", Error::invalid_block_size(0x04, 24, 8, kMax)},
      {"04 01 00 00  00 00 00 00  40 00 00 00  FF FF FF FF", text("NF4 scale_buffer_index must not be 0xFFFFFFFF")},
      // MXFP
      {"05 01 00 00  00 00 00 00  20 00 00 00  01 00 00", Error::quantization_descriptor_too_short(15, 16)},
      {"05 01 00 01  00 00 00 00  08 00 00 00  FF FF FF FF", Error::reserved_quantization_flags_bits(0x0100, 0xFFFF)},
      {"05 01 00 00  00 00 00 00  08 00 00 00  FF FF FF FF", Error::invalid_block_size(0x05, 8, 16, 2048)},
      {"05 01 00 00  00 00 00 00  00 10 00 00  01 00 00 00", Error::invalid_block_size(0x05, 4096, 16, 2048)},
      {"05 01 00 00  00 00 00 00  18 00 00 00  01 00 00 00", Error::invalid_block_size(0x05, 24, 16, 2048)},
      {"05 01 00 00  00 00 00 00  20 00 00 00  FF FF FF FF", text("MXFP scale_buffer_index must not be 0xFFFFFFFF")},
  };
  for (const auto& c : cases) {
    // The byte vector is a temporary that ends with this statement, so the result must not refer
    // back to the input.
    const auto decoded = QuantizationDescriptor::decode(hex(c.bytes));
    // Stops here when a block is accepted, because error() may only be called on a result that
    // holds an error.
    ASSERT_FALSE(decoded.has_value()) << c.bytes;
    EXPECT_EQ(decoded.error(), c.error) << c.bytes << "\n  got: " << decoded.error().display()
                                        << "\n want: " << c.error.display();
  }
}

// The counterpart to the refusals: unusual blocks that must stay readable. The first row has
// version 0, scale -1.5 as 0xBFC00000 and the lowest 32-bit zero point. The MXFP row uses the
// smallest block size, 16, and scale index 0, which is an ordinary index.
TEST(QuantizationBlock, DecodeAcceptsWhatTheReaderAllows) {
  const struct {
    const char* bytes;
    QuantizationDescriptor scheme;
  } cases[] = {
      {"01 00 00 00  00 00 C0 BF  00 00 00 80  00 00 00 00",
       must(as_descriptor(PerTensorAffine::create(-1.5f, std::numeric_limits<std::int32_t>::min())))},
      {"01 01 00 00  01 00 00 00  00 00 00 00  00 00 00 00",
       must(as_descriptor(PerTensorAffine::create(std::numeric_limits<float>::denorm_min(), 0)))},
      // per-block: the scale sentinel is not tested, and a clear SYMMETRIC flag
      // keeps 0xFFFFFFFF as a present zero-point index
      {"03 01 01 00  00 00 00 00  02 00 00 00  FF FF FF FF  FF FF FF FF  03 00 00 00",
       must(as_descriptor(PerBlockAffine::create_symmetric(0, 2, kMax, kF32)))},
      {"03 01 00 00  00 00 00 00  40 00 00 00  01 00 00 00  FF FF FF FF  01 00 00 00",
       must(as_descriptor(PerBlockAffine::create_asymmetric(0, 64, 1, kMax, kF16)))},
      {"05 01 00 00  00 00 00 00  10 00 00 00  00 00 00 00", must(as_descriptor(Mxfp::create(0, 16, 0)))},
  };
  for (const auto& c : cases) {
    const auto decoded = QuantizationDescriptor::decode(hex(c.bytes));
    // Checked apart from the scheme so that a refusal prints its error text.
    EXPECT_EQ(outcome(decoded), "ok") << c.bytes;
    EXPECT_EQ(decoded, c.scheme) << c.bytes;
  }
  const auto asymmetric = QuantizationDescriptor::decode(
      hex("03 01 00 00  00 00 00 00  40 00 00 00  01 00 00 00  FF FF FF FF  01 00 00 00"));
  // Asks the accessor directly, so the index must be present with the value 0xFFFFFFFF. Equality
  // with a constructed scheme would still hold if both sides dropped it.
  EXPECT_EQ(std::get<PerBlockAffine>(asymmetric->scheme()).zero_point_buffer_index(), kMax);
}

}  // namespace
}  // namespace velmir::core
