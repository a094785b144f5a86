// What the C interface does when memory cannot be had: every allocation of this
// program (the core's throwing ones and the C interface's nothrow ones) fails on
// request, and every allocating function must report VELMIR_ERR_INTERNAL with
// its out-parameters and ownership unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "hex_bytes.hpp"
#include "velmir.h"

namespace {

int allocations_before_failure = -1;  // -1: never fail

bool should_fail() {
  if (allocations_before_failure < 0) return false;
  return allocations_before_failure-- == 0;
}

void* allocate(std::size_t size) noexcept { return should_fail() ? nullptr : std::malloc(size == 0 ? 1 : size); }

void* allocate_or_throw(std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}

}  // namespace

// Every form of the global operators is replaced, so that no block crosses
// between this malloc-based pair and the runtime's own (sanitizers check that).
void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

alignas(64) unsigned char memory[256];
int releases = 0;
void count_release(void*, void*) { ++releases; }

// Makes the n-th nothrow allocation from now fail, for the rest of the scope.
struct FailAllocation {
  explicit FailAllocation(int n) { allocations_before_failure = n; }
  ~FailAllocation() { allocations_before_failure = -1; }
};

VelmirBuffer* make_buffer() {
  VelmirBuffer* buffer = nullptr;
  EXPECT_EQ(velmir_buffer_from_ptr(memory, 64, 64, 0, 0, 0, count_release, nullptr, &buffer), VELMIR_OK);
  return buffer;
}

TEST(AllocationFailure, BufferFromPtr) {
  auto* const untouched = reinterpret_cast<VelmirBuffer*>(memory);
  VelmirBuffer* out = untouched;
  {
    FailAllocation fail(0);
    EXPECT_EQ(velmir_buffer_from_ptr(memory, 64, 64, 0, 0, 0, count_release, nullptr, &out), VELMIR_ERR_INTERNAL);
  }
  EXPECT_EQ(out, untouched);
}

TEST(AllocationFailure, ListNewSlotsOrRecord) {
  auto* const untouched = reinterpret_cast<VelmirBufferList*>(memory);
  for (int n : {0, 1}) {  // the slot array, then the list record
    VelmirBufferList* out = untouched;
    {
      FailAllocation fail(n);
      EXPECT_EQ(velmir_buffer_list_new(8, &out), VELMIR_ERR_INTERNAL) << n;
    }
    EXPECT_EQ(out, untouched) << n;
  }
}

TEST(AllocationFailure, PushThatCannotGrowLeavesTheHandleWithTheCaller) {
  VelmirBufferList* list = nullptr;
  ASSERT_EQ(velmir_buffer_list_new(1, &list), VELMIR_OK);
  VelmirBuffer* first = make_buffer();
  VelmirBuffer* second = make_buffer();
  ASSERT_EQ(velmir_buffer_list_push(list, first), VELMIR_OK);
  {
    FailAllocation fail(0);
    EXPECT_EQ(velmir_buffer_list_push(list, second), VELMIR_ERR_INTERNAL);
  }
  std::size_t len = 0;
  ASSERT_EQ(velmir_buffer_list_len(list, &len), VELMIR_OK);
  EXPECT_EQ(len, 1u);
  // The list is intact and can still grow.
  ASSERT_EQ(velmir_buffer_list_push(list, second), VELMIR_OK);
  VelmirBuffer* got = nullptr;
  ASSERT_EQ(velmir_buffer_list_get(list, 0, &got), VELMIR_OK);
  EXPECT_EQ(got, first);
  releases = 0;
  ASSERT_EQ(velmir_buffer_list_destroy(&list), VELMIR_OK);
  EXPECT_EQ(releases, 2);
}

// Row-major Float32 (2, 3, 4) over two buffers: a shape and a buffer table to allocate.
const std::vector<std::uint8_t> kRank3 = velmir::core::testing::hex(
    "564C4D52 01 00 55000000 00000000 03 01 03000000 |"
    "0200000000000000 0300000000000000 0400000000000000 | 8000000000000000 | 02 |"
    "6000000000000000 40000000 00 00 00 00 | 4000000000000000 00010000 01 01 01 00");

// Fails the first, second, ... allocation of one decode until none is left to
// fail: each must give -7 and leave the out-pointer, until the call gives `want`.
void expect_every_allocation_failure_reported(std::vector<std::uint8_t> bytes, std::int32_t want) {
  auto* const untouched = reinterpret_cast<VelmirDescriptor*>(memory);
  for (int n = 0;; ++n) {
    VelmirDescriptor* out = untouched;
    std::int32_t status;
    {
      FailAllocation fail(n);
      status = velmir_descriptor_decode(bytes.data(), bytes.size(), &out);
    }
    if (status == want) {
      EXPECT_GT(n, 0) << "nothing was allocated";
      if (status == VELMIR_OK) {
        EXPECT_EQ(velmir_descriptor_destroy(out), VELMIR_OK);
      }
      return;
    }
    ASSERT_EQ(status, VELMIR_ERR_INTERNAL) << "allocation " << n;
    EXPECT_EQ(out, untouched) << "allocation " << n;
  }
}

TEST(AllocationFailure, DescriptorDecode) { expect_every_allocation_failure_reported(kRank3, VELMIR_OK); }

TEST(AllocationFailure, DescriptorDecodeRefusal) {
  std::vector<std::uint8_t> bytes = kRank3;
  bytes[77] = 0x03;  // the second buffer aligned to 259, after the shape was allocated
  expect_every_allocation_failure_reported(bytes, VELMIR_ERR_INVALID_ARGUMENT);
}

int owner_releases = 0;
void count_owner_release(void*) { ++owner_releases; }

TEST(AllocationFailure, TensorContextCopyOrRecord) {
  auto* const untouched = reinterpret_cast<VelmirTensorContext*>(memory);
  struct Case {
    std::size_t len;
    int failing;  // 0: the byte copy (if any), then the record
  };
  for (const Case c : {Case{kRank3.size(), 0}, Case{kRank3.size(), 1}, Case{0, 0}}) {
    VelmirTensorContext* out = untouched;
    owner_releases = 0;
    {
      FailAllocation fail(c.failing);
      EXPECT_EQ(velmir_tensor_context_new(4, kRank3.data(), c.len, memory, count_owner_release, &out),
                VELMIR_ERR_INTERNAL)
          << c.len << " " << c.failing;
    }
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(owner_releases, 0);
  }
}

}  // namespace
