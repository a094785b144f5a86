/*
 * Checks the CRC-32C routines against fixed vectors, a table computed elsewhere and a slow
 * bit-by-bit loop. The parameterized suite runs its tests once with the table routine and once
 * with the SSE4.2 one, and the last test goes through the dispatching entry points. A routine
 * takes the CRC so far and returns a finished one, so a fresh run starts from 0 and the result for
 * one piece is the start for the next.
 */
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
  // Starting from all ones and inverting at the end makes the CRC of no bytes 0, the same 0 that
  // crc() passes to a routine as its start.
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
    // Skipping in SetUp keeps the test body from running, so the SSE4.2 instructions are not
    // executed on a processor that lacks them.
    if (GetParam() == &crc32c_extend_sse42 && !crc32c_sse42_available()) GTEST_SKIP() << "no SSE4.2";
  }
  std::uint32_t crc(std::span<const std::uint8_t> b) { return GetParam()(0, b); }
};

// Bytes of a given length from splitmix64 seeded with the length, one byte per step.
std::vector<std::uint8_t> splitmix_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  std::uint64_t state = n;
  for (auto& b : out) {
    state += 0x9E3779B97F4A7C15u;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    b = static_cast<std::uint8_t>(z ^ (z >> 31));
  }
  return out;
}

// Computed by an independent implementation (the `crc32c` Python package); the
// Python tests recompute this table from the same bytes, so it cannot drift.
struct OracleVector {
  std::size_t length;
  std::uint32_t crc;
};
constexpr OracleVector kOracleVectors[] = {
    // oracle-table-begin
    {0, 0x00000000u},     {1, 0x639BF696u},    {3, 0x49B28560u},    {7, 0x08929276u},
    {8, 0xC4D0A904u},     {9, 0xBA6906A8u},    {15, 0xA5EF74C5u},   {16, 0x4CAC37FBu},
    {63, 0x9E5283A8u},    {64, 0x62FC1432u},   {65, 0x0250078Au},   {255, 0xAE42A059u},
    {1000, 0x96C8C300u},  {4096, 0x3791360Bu}, {4099, 0x5AB4E306u}, {65537, 0xCABC51C1u},
    // oracle-table-end
};

TEST_P(Crc32cRoutine, MatchesAnIndependentImplementation) {
  for (const auto& v : kOracleVectors) EXPECT_EQ(crc(splitmix_bytes(v.length)), v.crc) << v.length;
}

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
    // The 3 spare bytes leave room for the shifts below: the largest, 2, plus length still ends
    // inside data.
    std::vector<std::uint8_t> data(length + 3);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    for (std::size_t shift = 0; shift < 3; ++shift) {  // unaligned starts too
      auto view = std::span<const std::uint8_t>(data).subspan(shift, length);
      EXPECT_EQ(crc(view), reference(view)) << length << "+" << shift;
      // Split anywhere, the pieces chain to the whole.
      const std::size_t cut = length / 3;
      // With length 1 the cut is 0, so an empty first piece has to return its start unchanged;
      // with 4099 the cut is 1366.
      EXPECT_EQ(GetParam()(GetParam()(0, view.first(cut)), view.subspan(cut)), reference(view));
    }
  }
}

// Index 0 is named Table and any other index Sse42, so the names depend on this order. A third
// routine would need a name of its own, because gtest wants them unique.
INSTANTIATE_TEST_SUITE_P(Routines, Crc32cRoutine, testing::Values(&crc32c_extend_table, &crc32c_extend_sse42),
                         [](const auto& info) { return info.index == 0 ? "Table" : "Sse42"; });

TEST(Crc32c, DispatchedRoutineAgrees) {
  EXPECT_EQ(crc32c(bytes_of("123456789")), 0xE3069283u);
  EXPECT_EQ(crc32c_extend(crc32c(bytes_of("1234")), bytes_of("56789")), 0xE3069283u);
}

}  // namespace
}  // namespace velmir::io
