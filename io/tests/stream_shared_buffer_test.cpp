/*
 * Exercises a byte sink whose copies all refer to one growing store, both through its write calls
 * and through with_bytes, which lends the contents to a callback. The tests append through a
 * handle, read the bytes back and compare them with a vector built alongside. Failure is part of
 * that state as well: once an exception has left a callback, reads see nothing and writes return
 * an error.
 */
#include <algorithm>
#include <stdexcept>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "velmir/io/error.hpp"
#include "velmir/io/stream/shared_buffer.hpp"

namespace velmir::io {
namespace {

using testing_support::pattern;

// Copies the bytes while the callback still runs, so the result stays usable after later writes
// have moved the storage.
std::vector<std::uint8_t> contents(const SharedBuffer& buffer) {
  return buffer.with_bytes([](ByteView bytes) { return std::vector<std::uint8_t>(bytes.begin(), bytes.end()); });
}

TEST(SharedBuffer, EveryHandleSeesTheSameBytes) {
  SharedBuffer kept;
  auto sink = std::make_unique<SharedBuffer>(kept);
  EXPECT_TRUE(contents(kept).empty());
  const auto first = pattern(5000, 3);
  const auto second = pattern(70000, 9);
  EXPECT_EQ(sink->write(first).value(), first.size());
  // An empty write succeeds with 0 and adds nothing between the two patterns.
  EXPECT_EQ(sink->write({}).value(), 0u);
  EXPECT_EQ(sink->write(second).value(), second.size());
  auto expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(contents(kept), expected);
  sink.reset();  // the bytes live while any handle does
  EXPECT_EQ(contents(kept), expected);
}

// From 32 MiB on the contents move out of the heap into a mapping of their own,
// which later growth moves again; every byte written must survive both moves.
TEST(SharedBuffer, LargeContentsSurviveTheMovesOfTheirGrowth) {
  SharedBuffer buffer;
  const auto small = pattern(3000, 4);
  const auto large = pattern((20u << 20) + 13, 6);
  std::vector<std::uint8_t> expected;
  // The second large piece brings the total to 41,946,066 bytes, past the 33,554,432 of 32 MiB;
  // the remaining pieces take it to 83,892,132.
  for (const auto* piece : {&small, &large, &large, &small, &large, &large}) {
    ASSERT_EQ(buffer.write(*piece).value(), piece->size());
    expected.insert(expected.end(), piece->begin(), piece->end());
  }
  EXPECT_TRUE(buffer.with_bytes([&](ByteView bytes) { return std::ranges::equal(bytes, expected); }));
}

TEST(SharedBuffer, FlushAndShutdownDoNothing) {
  SharedBuffer buffer;
  ASSERT_TRUE(buffer.write(pattern(3)).has_value());
  EXPECT_TRUE(buffer.flush().has_value());
  EXPECT_TRUE(buffer.shutdown().has_value());
  ASSERT_TRUE(buffer.write(pattern(2, 7)).has_value());
  EXPECT_EQ(contents(buffer).size(), 5u);
}

TEST(SharedBuffer, AVectoredWriteTakesTheFirstNonEmptyPieceAlone) {
  SharedBuffer buffer;
  const auto a = pattern(4, 1), b = pattern(6, 2);
  const ByteView pieces[] = {ByteView(), a, b};
  // The result is 4, not 10: a vectored write may be short, and the caller has to offer the rest
  // again.
  EXPECT_EQ(buffer.write_vectored(pieces).value(), 4u);
  EXPECT_EQ(contents(buffer), a);
  const ByteView empty[] = {ByteView(), ByteView()};
  EXPECT_EQ(buffer.write_vectored(empty).value(), 0u);
  EXPECT_EQ(buffer.write_vectored({}).value(), 0u);
  EXPECT_EQ(contents(buffer), a);
}

TEST(SharedBuffer, AHolderThatFailsLeavesItFailed) {
  SharedBuffer buffer;
  ASSERT_TRUE(buffer.write(pattern(8)).has_value());
  // The exception passes through with_bytes with its type intact, and the buffer is poisoned on
  // the way.
  EXPECT_THROW(buffer.with_bytes([](ByteView) -> int { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  // Reading a poisoned buffer still works, but the 8 bytes written before are no longer shown.
  EXPECT_TRUE(contents(buffer).empty());
  const auto refused = buffer.write(pattern(1));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), OsError::poisoned());
  EXPECT_EQ(refused.error().display(), "stream buffer poisoned");
  EXPECT_EQ(Error(refused.error()).display(), "I/O error: stream buffer poisoned");
}

}  // namespace
}  // namespace velmir::io
