// What the C interface does when memory cannot be had: the nothrow allocations
// of this program fail on request, and every allocating function must report
// VELMIR_ERR_INTERNAL with its out-parameters and ownership unchanged.

#include <cstddef>
#include <new>

#include <gtest/gtest.h>

#include "velmir.h"

namespace {

int allocations_before_failure = -1;  // -1: never fail

bool should_fail() {
  if (allocations_before_failure < 0) return false;
  return allocations_before_failure-- == 0;
}

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (should_fail()) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (should_fail()) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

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

}  // namespace
