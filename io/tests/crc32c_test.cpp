#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

#include "velmir/io/crc32c.hpp"

namespace velmir::io {
namespace {

using Routine = std::uint32_t (*)(std::uint32_t, std::span<const std::uint8_t>);

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Bit at a time, straight from the definition.
std::uint32_t reference(std::span<const std::uint8_t> bytes) {
  std::uint32_t c = 0xFFFFFFFF;
  for (auto b : bytes) {
    c ^= b;
    for (int i = 0; i < 8; ++i) c = (c >> 1) ^ ((c & 1) ? 0x82F63B78 : 0);
  }
  return ~c;
}

class Crc32cRoutine : public testing::TestWithParam<Routine> {
 protected:
  void SetUp() override {
    if (GetParam() == &crc32c_extend_sse42 && !crc32c_sse42_available()) GTEST_SKIP() << "no SSE4.2";
  }
  std::uint32_t crc(std::span<const std::uint8_t> b) { return GetParam()(0, b); }
};

TEST_P(Crc32cRoutine, KnownVectors) {
  const std::vector<std::uint8_t> zeros(32, 0x00), ones(32, 0xFF);
  std::vector<std::uint8_t> ascending(32);
  for (int i = 0; i < 32; ++i) ascending[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(crc(bytes_of("123456789")), 0xE3069283u);
  EXPECT_EQ(crc(zeros), 0x8A9136AAu);
  EXPECT_EQ(crc(ones), 0x62A8AB43u);
  EXPECT_EQ(crc(ascending), 0x46DD794Eu);
  EXPECT_EQ(crc({}), 0u);
}

TEST_P(Crc32cRoutine, MatchesTheBitwiseDefinitionOnRandomData) {
  std::mt19937_64 rng(7);
  for (std::size_t length : {1u, 7u, 8u, 9u, 63u, 64u, 65u, 1000u, 4099u}) {
    std::vector<std::uint8_t> data(length + 3);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    for (std::size_t shift = 0; shift < 3; ++shift) {  // unaligned starts too
      auto view = std::span<const std::uint8_t>(data).subspan(shift, length);
      EXPECT_EQ(crc(view), reference(view)) << length << "+" << shift;
      // Split anywhere, the pieces chain to the whole.
      const std::size_t cut = length / 3;
      EXPECT_EQ(GetParam()(GetParam()(0, view.first(cut)), view.subspan(cut)), reference(view));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Routines, Crc32cRoutine, testing::Values(&crc32c_extend_table, &crc32c_extend_sse42),
                         [](const auto& info) { return info.index == 0 ? "Table" : "Sse42"; });

TEST(Crc32c, DispatchedRoutineAgrees) {
  EXPECT_EQ(crc32c(bytes_of("123456789")), 0xE3069283u);
  EXPECT_EQ(crc32c_extend(crc32c(bytes_of("1234")), bytes_of("56789")), 0xE3069283u);
}

}  // namespace
}  // namespace velmir::io
