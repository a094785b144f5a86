/*
 * Checks how byte buffers are allocated, adopted, borrowed and ingested, without a running Python
 * interpreter. A replacement release_owner appends each non-null owner to one global list, and the
 * fixture clears that list before its tests and counts entries in it to see when an owner was let
 * go. The parameterised suites pair inputs with expected results: addresses with alignments,
 * lengths with capacities, and copy modes with ingest outcomes. Failures arrive as error values,
 * so tests assert on the result before they dereference it.
 */
#include "model/store/buffer_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace velmir::py {

// Released owners, in release order; the stores call this in place of the
// interpreter-facing release.
std::vector<PyObject*> released;
// Records the pointer and leaves the object alone, so an owner may be a plain struct with no valid
// reference count. The same pointer may appear several times, once per release, which is how a
// double release would show up.
void release_owner(PyObject* object) noexcept {
  if (object != nullptr) released.push_back(object);
}

namespace {

// The release list is global and outlives a test, so SetUp empties it; otherwise the counts of one
// test would include releases from the one before.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { released.clear(); }
  std::size_t released_count(PyObject* object) const { return std::ranges::count(released, object); }
  PyObject* owner() { return &owner_; }
  // Each call builds a new reference to the same address without raising a count. A test that
  // calls it twice therefore expects two separate releases of one pointer.
  OwnerReference owner_reference() { return OwnerReference::steal(&owner_); }

  // Zero-initialised stand-alone struct used for its address; it is never a live Python object, so
  // no real Python API call may be made on it.
  PyObject owner_{};
};

std::uintptr_t address_of(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

// One address and length with the alignment expected of them. The length matters because an empty
// buffer reports 1 whatever its address is.
struct AlignmentCase {
  std::uintptr_t address;
  std::size_t length;
  std::uint32_t expected;
};

class AlignmentTest : public ::testing::TestWithParam<AlignmentCase> {};

TEST_P(AlignmentTest, IsTheLowestSetBitCappedAtAPage) {
  const AlignmentCase& c = GetParam();
  EXPECT_EQ(BufferStore::alignment(c.address, c.length), c.expected);
}

// 0x10040 ends in binary 0100 0000, so its lowest set bit is 64. 0x2000 would give 8192 but is
// capped at 4096, while 0x3000 gives exactly 4096. Address 0 has no set bit at all and must yield
// the cap, not zero.
INSTANTIATE_TEST_SUITE_P(Addresses, AlignmentTest,
                         ::testing::Values(AlignmentCase{0x1000, 0, 1}, AlignmentCase{0x10040, 0, 1},
                                           AlignmentCase{0x1000, 8, 4096}, AlignmentCase{0x2000, 8, 4096},
                                           AlignmentCase{0x3000, 8, 4096}, AlignmentCase{0x10040, 8, 64},
                                           AlignmentCase{0x10002, 8, 2}, AlignmentCase{0x10001, 8, 1},
                                           AlignmentCase{0x10020, 8, 32}, AlignmentCase{0x10800, 8, 2048},
                                           AlignmentCase{0, 8, 4096}));

struct SizeCase {
  std::size_t length;
  std::size_t capacity;
};

class OwnedSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(OwnedSizeTest, RoundsUpToWholeLinesAndZeroesThePadding) {
  const SizeCase& c = GetParam();
  std::vector<std::uint8_t> source(c.length);
  // Counting from 1 makes the first bytes nonzero, so a store that was merely zeroed could not
  // pass the content comparison below. Values wrap after 255 for the 4096-byte case.
  std::iota(source.begin(), source.end(), std::uint8_t{1});
  auto owned = OwnedBytes::allocate(c.length);
  ASSERT_TRUE(owned);
  EXPECT_EQ(owned->capacity(), c.capacity);
  EXPECT_EQ(address_of(owned->data()) % 64, 0u);
  // The padding runs from length to capacity: 63 bytes for a length of 1, and 63 again for 65,
  // which rounds up to 128. For 64 and 4096 the range is empty and the check holds trivially.
  const std::uint8_t* tail = owned->data() + c.length;
  EXPECT_TRUE(std::all_of(tail, owned->data() + c.capacity, [](std::uint8_t b) { return b == 0; }));

  auto store = BufferStore::from_slice(source);
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->kind(), BufferStore::Kind::Owned);
  EXPECT_EQ((*store)->length(), c.length);
  EXPECT_EQ((*store)->address() % 64, 0u);
  // Equal contents at a different address show that from_slice copied the bytes.
  EXPECT_NE((*store)->bytes().data(), source.data());
  EXPECT_TRUE(std::ranges::equal((*store)->bytes(), source));
}

INSTANTIATE_TEST_SUITE_P(Lengths, OwnedSizeTest,
                         ::testing::Values(SizeCase{1, 64}, SizeCase{63, 64}, SizeCase{64, 64}, SizeCase{65, 128},
                                           SizeCase{4096, 4096}));

TEST(OwnedBytes, ZeroedAllocationIsAlignedAndZeroThroughout) {
  // Small blocks come from the heap, large ones from fresh pages.
  for (const std::size_t length : {std::size_t{1}, std::size_t{100}, std::size_t{4096}, std::size_t{40} << 20}) {
    auto owned = OwnedBytes::allocate_zeroed(length);
    ASSERT_TRUE(owned);
    EXPECT_EQ(address_of(owned->data()) % 64, 0u) << length;
    EXPECT_EQ(owned->capacity(), OwnedBytes::round_up(length));
    // Covers the capacity, not just the length: for 100 bytes the 28 bytes of padding up to 128
    // must be zero too.
    EXPECT_TRUE(std::all_of(owned->data(), owned->data() + owned->capacity(), [](std::uint8_t b) { return b == 0; }));
    // The whole capacity is writable.
    std::memset(owned->bytes().data(), 0xAB, owned->capacity());
  }
}

// Separates the two ways a huge request fails. One byte over the limit is rejected for its length;
// the limit itself passes that check and fails only when memory is requested.
TEST(OwnedBytes, ZeroedLengthAboveTheLimitIsRefused) {
  auto owned = OwnedBytes::allocate_zeroed(kMaxOwnedLength + 1);
  ASSERT_FALSE(owned);
  EXPECT_EQ(owned.error().kind, StoreError::Kind::TooLong);
  auto exhausted = OwnedBytes::allocate_zeroed(kMaxOwnedLength);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().kind, StoreError::Kind::OutOfMemory);
}

// An empty allocation has a null data pointer, yet the store built from an empty slice reports the
// fixed placeholder address, so code reading the address never sees that null.
TEST(OwnedBytes, EmptyAllocatesNothingAndStoreShowsThePlaceholder) {
  auto owned = OwnedBytes::allocate(0);
  ASSERT_TRUE(owned);
  EXPECT_EQ(owned->data(), nullptr);
  auto store = BufferStore::from_slice({});
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->address(), BufferStore::kEmptyAddress);
  EXPECT_EQ((*store)->length(), 0u);
  EXPECT_TRUE((*store)->bytes().empty());
  EXPECT_FALSE((*store)->is_borrowed());
}

TEST(OwnedBytes, LengthAboveTheLimitIsRefusedBeforeAnyAllocation) {
  // The second length is the largest std::size_t. Rounding it up to a multiple of 64 before
  // checking would wrap around to a small number, so the limit has to be tested first.
  for (std::size_t length : {kMaxOwnedLength + 1, ~std::size_t{0}}) {
    auto owned = OwnedBytes::allocate(length);
    ASSERT_FALSE(owned);
    EXPECT_EQ(owned.error().kind, StoreError::Kind::TooLong);
    // The message carries the requested length and not a rounded one. The limit it quotes is 2^63
    // - 64, itself a multiple of 64, so rounding up an accepted length cannot exceed it.
    EXPECT_EQ(owned.error().message, "an owned buffer of " + std::to_string(length) +
                                         " bytes is longer than the largest, 9223372036854775744 bytes");
  }
}

TEST(OwnedBytes, ExhaustedMemoryIsAnErrorValue) {
  auto owned = OwnedBytes::allocate(kMaxOwnedLength);
  ASSERT_FALSE(owned);
  EXPECT_EQ(owned.error().kind, StoreError::Kind::OutOfMemory);
}

TEST_F(StoreTest, AdoptedBytesAreNotCopied) {
  const std::vector<std::uint8_t> source(100, 7);
  auto shared = io::SharedBytes::copy_of(source);
  ASSERT_TRUE(shared);
  // Taken before adoption, so that the comparison below proves the store points at the same bytes
  // and not at equal ones.
  const std::uint8_t* data = shared->data();
  auto store = BufferStore::adopt(*shared);
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->kind(), BufferStore::Kind::Adopted);
  EXPECT_EQ((*store)->bytes().data(), data);
  EXPECT_EQ((*store)->length(), 100u);

  // Adopting an empty SharedBytes ends at the same placeholder address as an empty owned store.
  auto empty = BufferStore::adopt(io::SharedBytes());
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)->address(), BufferStore::kEmptyAddress);
}

TEST_F(StoreTest, BorrowedStoreReleasesItsOwnerOnceWhenTheLastHolderGoes) {
  alignas(64) std::uint8_t memory[128] = {};
  auto store = BufferStore::borrow(owner_reference(), address_of(memory), sizeof memory);
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->owner(), owner());
  EXPECT_EQ((*store)->bytes().data(), memory);
  StorePtr second = *store;
  EXPECT_EQ(second.use_count(), 2u);
  // Drops the first of two holders; the owner must stay unreleased because second still refers to
  // the store.
  store->reset();
  EXPECT_EQ(released_count(owner()), 0u);
  EXPECT_EQ(second.use_count(), 1u);
  StorePtr third = std::move(second);
  // Reads the moved-from pointer on purpose: a move has to leave it empty with a count of 0, or
  // the later reset of third would not be the last release.
  EXPECT_EQ(second.use_count(), 0u);
  EXPECT_EQ(third.use_count(), 1u);
  EXPECT_FALSE(second);
  third.reset();
  EXPECT_EQ(released_count(owner()), 1u);
}

TEST_F(StoreTest, BorrowTermsStayWithBorrowedMemoryOnly) {
  alignas(64) std::uint8_t memory[128] = {};
  const core::DeviceTag cuda = core::DeviceTag::named(core::DeviceTag::Kind::Cuda);
  // Every term differs from its default, so a term lost on the way to the store makes one of the
  // checks below fail. The memory is really a host array, which lets the copying case read it
  // despite host_memory being false.
  const BorrowTerms foreign_read_only{.read_only = true, .host_memory = false, .device = cuda};
  auto borrowed = ingest(address_of(memory), sizeof memory, owner_reference(), CopyMode::IfNeeded, "array",
                         foreign_read_only);
  ASSERT_TRUE(borrowed);
  EXPECT_TRUE((*borrowed)->read_only());
  EXPECT_FALSE((*borrowed)->in_host_memory());
  EXPECT_EQ((*borrowed)->device(), cuda);

  // A copy is fresh host memory, so it must be writable and on the CPU whatever the source's terms
  // were.
  auto copied = ingest(address_of(memory), sizeof memory, owner_reference(), CopyMode::Always, "array",
                       foreign_read_only);
  ASSERT_TRUE(copied);
  EXPECT_FALSE((*copied)->read_only());
  EXPECT_TRUE((*copied)->in_host_memory());
  EXPECT_EQ((*copied)->device(), core::DeviceTag::cpu());

  auto plain = BufferStore::borrow(owner_reference(), address_of(memory), sizeof memory);
  ASSERT_TRUE(plain);
  EXPECT_FALSE((*plain)->read_only());
  EXPECT_TRUE((*plain)->in_host_memory());
  EXPECT_EQ((*plain)->device(), core::DeviceTag::cpu());
}

// The five branches of the ingest rule.
enum class Placement { Empty, Aligned, Misaligned32, Misaligned1 };
// Also decides when the owner is released: a borrowed store keeps it until the last holder goes,
// while the other three outcomes have released it by the time ingest returns, a refusal included.
enum class Outcome { EmptyOwned, Borrowed, Copied, Refused };

struct IngestCase {
  CopyMode copy;
  Placement placement;
  Outcome outcome;
  const char* message = "";
};

constexpr char kRefused32[] =
    "array is 32-byte aligned, below the 64-byte minimum the format requires; pass copy=None (the default) to copy "
    "it into an aligned allocation, or allocate the source inside a `with velmir.aligned_allocator():` block so no "
    "copy is needed";
constexpr char kRefused1[] =
    "array is 1-byte aligned, below the 64-byte minimum the format requires; pass copy=None (the default) to copy "
    "it into an aligned allocation, or allocate the source inside a `with velmir.aligned_allocator():` block so no "
    "copy is needed";

// StoreTest already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class IngestTest : public StoreTest, public ::testing::WithParamInterface<IngestCase> {};

TEST_P(IngestTest, FollowsTheRule) {
  const IngestCase& c = GetParam();
  alignas(64) std::uint8_t memory[256];
  std::iota(std::begin(memory), std::end(memory), std::uint8_t{0});
  // Since memory starts on a 64-byte boundary, adding 32 gives an alignment of exactly 32 and
  // adding 1 gives exactly 1, matching the figures in the expected messages. The furthest byte
  // read is at 131, well within 256.
  const std::uint8_t* start = c.placement == Placement::Misaligned32 ? memory + 32
                              : c.placement == Placement::Misaligned1 ? memory + 1
                                                                      : memory;
  const std::size_t length = c.placement == Placement::Empty ? 0 : 100;

  auto store = ingest(address_of(start), length, owner_reference(), c.copy, "array");
  switch (c.outcome) {
    case Outcome::EmptyOwned:
      ASSERT_TRUE(store);
      EXPECT_EQ((*store)->kind(), BufferStore::Kind::Owned);
      EXPECT_EQ((*store)->address(), BufferStore::kEmptyAddress);
      EXPECT_EQ(released_count(owner()), 1u);
      break;
    // Also reached with length 0, where the store keeps the source address and does not switch to
    // the placeholder.
    case Outcome::Borrowed:
      ASSERT_TRUE(store);
      EXPECT_EQ((*store)->kind(), BufferStore::Kind::Borrowed);
      EXPECT_EQ((*store)->address(), address_of(start));
      EXPECT_EQ((*store)->length(), length);
      EXPECT_EQ(released_count(owner()), 0u);
      store->reset();
      EXPECT_EQ(released_count(owner()), 1u);
      break;
    case Outcome::Copied:
      ASSERT_TRUE(store);
      EXPECT_EQ((*store)->kind(), BufferStore::Kind::Owned);
      EXPECT_NE((*store)->address(), address_of(start));
      EXPECT_EQ((*store)->address() % 64, 0u);
      EXPECT_TRUE(std::ranges::equal((*store)->bytes(), std::span(start, length)));
      EXPECT_EQ(released_count(owner()), 1u);
      break;
    case Outcome::Refused:
      ASSERT_FALSE(store);
      EXPECT_EQ(store.error().kind, StoreError::Kind::CopyRequired);
      EXPECT_EQ(store.error().message, c.message);
      EXPECT_EQ(released_count(owner()), 1u);
      break;
  }
}

// Only Always turns an empty source into an owned store. Misalignment matters only when copying is
// optional or forbidden: IfNeeded then copies and Never refuses.
INSTANTIATE_TEST_SUITE_P(
    Branches, IngestTest,
    ::testing::Values(IngestCase{CopyMode::Always, Placement::Empty, Outcome::EmptyOwned},
                      IngestCase{CopyMode::IfNeeded, Placement::Empty, Outcome::Borrowed},
                      IngestCase{CopyMode::Never, Placement::Empty, Outcome::Borrowed},
                      IngestCase{CopyMode::IfNeeded, Placement::Aligned, Outcome::Borrowed},
                      IngestCase{CopyMode::Never, Placement::Aligned, Outcome::Borrowed},
                      IngestCase{CopyMode::Always, Placement::Aligned, Outcome::Copied},
                      IngestCase{CopyMode::Never, Placement::Misaligned32, Outcome::Refused, kRefused32},
                      IngestCase{CopyMode::Never, Placement::Misaligned1, Outcome::Refused, kRefused1},
                      IngestCase{CopyMode::IfNeeded, Placement::Misaligned32, Outcome::Copied},
                      IngestCase{CopyMode::IfNeeded, Placement::Misaligned1, Outcome::Copied},
                      IngestCase{CopyMode::Always, Placement::Misaligned1, Outcome::Copied}));

}  // namespace
}  // namespace velmir::py
