/*
 * Checks that buffers filled through UniqueBytes and turned by share() into SharedBytes keep their
 * layout: 64-byte alignment, capacity rounded up to a multiple of 64, and zeros past the size.
 * BufferArena hands out buffers that go through the same share() step, so they are held to the
 * same rules, and they must also survive the arena's reset and destruction. Copies are expected to
 * point at one allocation, and a size that cannot be met must come back as an error value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "velmir/io/shared_bytes.hpp"

namespace velmir::io {
namespace {

TEST(SharedBytes, AlignedRoundedAndZeroTailed) {
  for (std::size_t size : {1u, 63u, 64u, 65u, 4097u, (4u << 20) + 1}) {  // the last on huge pages
    auto unique = UniqueBytes::allocate(size).value();
    ASSERT_EQ(unique.size(), size);
    std::fill(unique.bytes().begin(), unique.bytes().end(), 0xAB);
    const SharedBytes shared = std::move(unique).share();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(shared.data()) % 64, 0u);
    EXPECT_EQ(shared.capacity() % 64, 0u);
    EXPECT_GE(shared.capacity(), size);
    // Together with the two checks above this fixes the capacity exactly: 64 stays 64, while 65
    // gives 128 with 63 zero bytes after the data.
    EXPECT_LT(shared.capacity() - size, 64u);
    for (std::size_t i = size; i < shared.capacity(); ++i) EXPECT_EQ(shared.data()[i], 0) << size;
    EXPECT_EQ(shared.bytes()[size - 1], 0xAB);
  }
}

TEST(SharedBytes, BuffersOfAHugePageOrMoreStartOnOne) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  for (std::size_t size : {kHugePage, kHugePage + 1, 5 * kHugePage + 3}) {
    auto unique = UniqueBytes::allocate(size).value();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(unique.bytes().data()) % kHugePage, 0u) << size;
    unique.bytes()[size - 1] = 7;
    const SharedBytes shared = std::move(unique).share();
    const SharedBytes copy = shared;
    EXPECT_EQ(copy.bytes()[size - 1], 7);
  }
}

TEST(SharedBytes, EmptyAllocatesNothing) {
  auto unique = UniqueBytes::allocate(0).value();
  const SharedBytes shared = std::move(unique).share();
  EXPECT_EQ(shared.data(), nullptr);
  EXPECT_TRUE(shared.empty());
  EXPECT_EQ(shared.capacity(), 0u);
  EXPECT_EQ(SharedBytes().size(), 0u);
}

TEST(SharedBytes, CopiesShareOneAllocation) {
  const std::uint8_t data[] = {1, 2, 3};
  SharedBytes a = SharedBytes::copy_of(data).value();
  SharedBytes b = a;
  SharedBytes c;
  c = b;
  EXPECT_EQ(a.data(), c.data());
  // Dropping one holder must leave the bytes alive for the others, so c is read after a has let
  // go.
  a = SharedBytes();
  EXPECT_EQ(c.bytes()[2], 3);
}

TEST(BufferArena, CarvedBuffersKeepTheRulesAndOutliveTheArenaInAnyOrder) {
  std::vector<SharedBytes> kept;
  {
    BufferArena arena;
    // Too little expected at first, too much after the reset: fitted slabs of
    // both kinds as well as whole ones.
    arena.expect(30000);
    // Enough to fill several slabs, with sizes around the carving limit and 0.
    for (std::size_t i = 0; i < 300; ++i) {
      // Multiples of 7 ask for kMaxCarved when even and one byte more when odd; the rest spread
      // over 1 to 20000, as i = 1 gives 978.
      const std::size_t size = i % 7 == 0 ? BufferArena::kMaxCarved + (i % 2) : 1 + (i * 977) % 20000;
      auto unique = arena.allocate(i == 5 ? 0 : size).value();
      std::fill(unique.bytes().begin(), unique.bytes().end(), static_cast<std::uint8_t>(i));
      kept.push_back(std::move(unique).share());
      if (i == 150) {
        arena.reset();
        arena.expect(std::size_t{3} << 20);
      }
    }
  }
  // Dropped out of order: every other one first, then the rest from the end.
  for (std::size_t i = 0; i < kept.size(); i += 2) kept[i] = SharedBytes();
  for (std::size_t i = kept.size(); i-- > 0;) {
    const SharedBytes& shared = kept[i];
    if (shared.empty()) continue;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(shared.data()) % 64, 0u) << i;
    // The fill value is i modulo 256, so a buffer overwritten through a neighbour or a reused slab
    // shows up as a wrong byte.
    EXPECT_TRUE(std::ranges::all_of(shared.bytes(), [&](std::uint8_t b) { return b == static_cast<std::uint8_t>(i); }))
        << i;
    for (std::size_t t = shared.size(); t < shared.capacity(); ++t) ASSERT_EQ(shared.data()[t], 0) << i;
    kept[i] = SharedBytes();
  }
}

TEST(BufferArena, AnExpectedRemainderIsCarvedFromOneStretch) {
  BufferArena arena;
  arena.expect(10 * 4096);
  std::vector<SharedBytes> kept;
  // 4096 is a multiple of 64, so no padding separates neighbours: ten buffers use up the expected
  // 40960 bytes and the eleventh falls past them.
  for (int i = 0; i < 11; ++i) kept.push_back(arena.allocate(4096).value().share());
  for (int i = 1; i < 10; ++i) EXPECT_EQ(kept[i].data(), kept[i - 1].data() + 4096) << i;
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(kept[10].data()) % 64, 0u);  // past it: a slab of its own
}

TEST(SharedBytes, AnImpossibleSizeIsAnErrorValue) {
  // The next multiple of 64 above this size does not fit in size_t, so the request must fail and
  // not wrap round to a small allocation.
  const auto huge = UniqueBytes::allocate(SIZE_MAX - 10);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().display(), "I/O error: Cannot allocate memory (os error 12)");
}

}  // namespace
}  // namespace velmir::io
