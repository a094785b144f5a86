#include "velmir/core/data_buffer_need.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "velmir/core/shape.hpp"

namespace velmir::core {
namespace {

using Kind = ElementType::Kind;

ElementStorage named(Kind kind) { return *named_storage(ElementType::named(kind)); }

ElementStorage private_type(std::uint32_t bit_width) {
  const auto section = ExtensionTypeDescriptor::create(
      bit_width, *ExtensionTypeDescriptor::packing_factor_for(bit_width), false, false, 0, 0, 0, 0, false, false);
  return extension_storage(*section);
}

constexpr WideSize kTwoTo64 = WideSize{1} << 64;

TEST(DataBufferShortfall, CountsWholeUnitsWithoutWrapping) {
  struct Case {
    const char* name;
    LayoutKind layout;
    std::vector<std::uint64_t> shape;
    ElementStorage storage;
    std::uint64_t buffer_length;
    std::optional<DataBufferShortfall> expected;
  };
  const Case cases[] = {
      {"short float32", LayoutKind::RowMajor, {2, 3}, named(Kind::Float32), 20, DataBufferShortfall{6, 24}},
      {"exact float32", LayoutKind::RowMajor, {2, 3}, named(Kind::Float32), 24, std::nullopt},
      {"longer buffer", LayoutKind::RowMajor, {2}, named(Kind::Float32), 100, std::nullopt},
      {"rank 0", LayoutKind::RowMajor, {}, named(Kind::Float32), 3, DataBufferShortfall{1, 4}},
      {"rank 0 exact", LayoutKind::RowMajor, {}, named(Kind::Float32), 4, std::nullopt},
      {"bool fills a byte", LayoutKind::RowMajor, {8}, named(Kind::Bool), 1, std::nullopt},
      {"bool spills", LayoutKind::RowMajor, {9}, named(Kind::Bool), 1, DataBufferShortfall{9, 2}},
      {"int4", LayoutKind::RowMajor, {5}, named(Kind::Int4), 2, DataBufferShortfall{5, 3}},
      {"6-bit units of 3 bytes", LayoutKind::RowMajor, {6}, named(Kind::Float6E2M3), 5, DataBufferShortfall{6, 6}},
      {"12-bit private type", LayoutKind::RowMajor, {4}, private_type(12), 7, DataBufferShortfall{4, 8}},
      {"4-bit private type", LayoutKind::RowMajor, {5}, private_type(4), 2, DataBufferShortfall{5, 3}},
      {"every dense kind: col-major", LayoutKind::ColMajor, {2}, named(Kind::Float32), 7, DataBufferShortfall{2, 8}},
      {"every dense kind: strided", LayoutKind::Strided, {2}, named(Kind::Float32), 7, DataBufferShortfall{2, 8}},
      {"every dense kind: tiled", LayoutKind::Tiled, {2}, named(Kind::Float32), 7, DataBufferShortfall{2, 8}},
      {"every dense kind: morton", LayoutKind::Morton, {2}, named(Kind::Float32), 7, DataBufferShortfall{2, 8}},
      {"every dense kind: hilbert", LayoutKind::Hilbert, {2}, named(Kind::Float32), 7, DataBufferShortfall{2, 8}},
      {"sparse is not checked", LayoutKind::Csr, {3, 4}, named(Kind::Float32), 0, std::nullopt},
      {"block-paged is not checked", LayoutKind::BlockPaged, {3, 4}, named(Kind::Float32), 0, std::nullopt},
      {"DYNAMIC is not checked", LayoutKind::RowMajor, {kDynamic, 3}, named(Kind::Float32), 0, std::nullopt},
      {"DYNAMIC beside an overflow", LayoutKind::RowMajor, {1ULL << 40, 1ULL << 40, kDynamic},
       named(Kind::Float32), 0, std::nullopt},
      {"zero after an overflow", LayoutKind::RowMajor, {1ULL << 40, 1ULL << 40, 0}, named(Kind::Float32), 0,
       std::nullopt},
      {"zero before an overflow", LayoutKind::RowMajor, {0, 1ULL << 40, 1ULL << 40}, named(Kind::Float32), 0,
       std::nullopt},
      {"count past 2^64 - 1", LayoutKind::RowMajor, {1ULL << 62, 8}, named(Kind::Float32), 16,
       DataBufferShortfall{std::nullopt, 4 * kTwoTo64}},
      {"count of exactly 2^64", LayoutKind::RowMajor, {1ULL << 32, 1ULL << 32}, named(Kind::Bool), UINT64_MAX,
       DataBufferShortfall{std::nullopt, kTwoTo64 / 8}},
      {"need of exactly 2^64", LayoutKind::RowMajor, {1ULL << 60}, named(Kind::Complex128), 16,
       DataBufferShortfall{1ULL << 60, kTwoTo64}},
      {"need past 2^64 - 1 meets the longest buffer", LayoutKind::RowMajor, {1ULL << 63}, named(Kind::Float32),
       UINT64_MAX, DataBufferShortfall{1ULL << 63, 2 * kTwoTo64}},
      {"largest count that fits", LayoutKind::RowMajor, {UINT64_MAX - 1}, named(Kind::Uint8), UINT64_MAX - 1,
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(data_buffer_shortfall(c.layout, c.shape, c.storage, c.buffer_length), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace velmir::core
