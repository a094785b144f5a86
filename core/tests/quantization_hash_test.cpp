/*
 * Pins the 64-bit hash of quantization schemes in two ways: against fixed results, and against
 * siphash13 run over a byte feed written by hand. A change in field order, field width or byte
 * order therefore shows up as a mismatch.
 */
#include "velmir/core/quantization_hash.hpp"

#include <gtest/gtest.h>

#include "velmir/core/siphash.hpp"

namespace velmir::core {
namespace {

using Kind = ElementType::Kind;

// Keeps the bits and changes only the sign reading, because the expected values are written as
// signed 64-bit numbers.
std::int64_t signed_hash(std::uint64_t hash) { return static_cast<std::int64_t>(hash); }

// The values Python's hash() of these schemes must give.
TEST(QuantizationHash, PublishedVectors) {
  EXPECT_EQ(signed_hash(quantization_hash(PerChannelAffine::create_symmetric(0, 1).value())),
            -7149342343797619480LL);
  EXPECT_EQ(signed_hash(quantization_hash(
                PerBlockAffine::create_symmetric(1, 64, 1, ElementType::named(Kind::Float32)).value())),
            4348935023539616327LL);
  // Nf4 and Mxfp with the same fields hash alike, so equal hashes do not mean equal schemes.
  EXPECT_EQ(signed_hash(quantization_hash(Nf4(1, 64, 1))), 321295925393004772LL);
  EXPECT_EQ(signed_hash(quantization_hash(Mxfp::create(1, 64, 1).value())), 321295925393004772LL);
}

std::vector<std::byte> bytes(std::initializer_list<unsigned> values) {
  std::vector<std::byte> out;
  for (const unsigned v : values) out.push_back(std::byte(v));
  return out;
}

// The feeds written out byte by byte.
TEST(QuantizationHash, FeedsTheFieldsInOrder) {
  EXPECT_EQ(quantization_hash(PerChannelAffine::create_asymmetric(3, 1, 2).value()),
            siphash13(bytes({3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0})));
  EXPECT_EQ(quantization_hash(
                PerBlockAffine::create_asymmetric(1, 32, 5, 6, ElementType::named(Kind::BFloat16)).value()),
            siphash13(bytes({1, 0, 0, 0, 32, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0,
                             1, 0, 0, 0, 0, 0, 0, 0})));
  // The index 0x01020304 enters as 4, 3, 2, 1, which shows the little-endian order.
  EXPECT_EQ(quantization_hash(Nf4(7, 8, 0x01020304)),
            siphash13(bytes({7, 0, 0, 0, 8, 0, 0, 0, 4, 3, 2, 1})));
}

// Zero-point index 0 must stay distinct from no zero point at all.
TEST(QuantizationHash, SymmetricAndAsymmetricDiffer) {
  EXPECT_NE(quantization_hash(PerChannelAffine::create_symmetric(0, 1).value()),
            quantization_hash(PerChannelAffine::create_asymmetric(0, 1, 0).value()));
}

}  // namespace
}  // namespace velmir::core
