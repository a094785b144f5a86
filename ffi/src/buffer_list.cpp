#include <algorithm>
#include <cstddef>
#include <limits>
#include <new>
#include <utility>

#include "guard.hpp"
#include "query.hpp"
#include "velmir.h"

// Slots below `len` are filled in push order; slots from `len` on are empty.
struct VelmirBufferList {
  std::size_t capacity;
  VelmirBuffer** items;
  std::size_t len;
};

namespace {

using velmir::ffi::guarded;

constexpr std::size_t kMaxReservedSlots = 64;
constexpr std::size_t kFirstGrowthSlots = 4;
// Doubling beyond this would overflow the byte size of the slot array.
constexpr std::size_t kMaxSlotsBeforeDoubling = std::numeric_limits<std::size_t>::max() / sizeof(VelmirBuffer*) / 2;

// Null when the memory cannot be had; every slot starts empty.
VelmirBuffer** allocate_slots(std::size_t count) { return new (std::nothrow) VelmirBuffer*[count](); }

// Doubles the slot array; on failure the list is left as it was.
bool grow(VelmirBufferList& list) {
  if (list.capacity > kMaxSlotsBeforeDoubling) return false;
  const std::size_t capacity = list.capacity == 0 ? kFirstGrowthSlots : list.capacity * 2;
  VelmirBuffer** items = allocate_slots(capacity);
  if (items == nullptr) return false;
  std::copy_n(list.items, list.len, items);
  delete[] list.items;
  list.items = items;
  list.capacity = capacity;
  return true;
}

}  // namespace

extern "C" {

VELMIR_API std::int32_t velmir_buffer_list_new(std::size_t capacity_hint, VelmirBufferList** out) {
  return guarded([&]() -> std::int32_t {
    if (out == nullptr) return VELMIR_ERR_NULL_POINTER;
    const std::size_t capacity = std::min(capacity_hint, kMaxReservedSlots);
    VelmirBuffer** items = nullptr;
    if (capacity != 0 && (items = allocate_slots(capacity)) == nullptr) return VELMIR_ERR_INTERNAL;
    auto* list = new (std::nothrow) VelmirBufferList{capacity, items, 0};
    if (list == nullptr) {
      delete[] items;
      return VELMIR_ERR_INTERNAL;
    }
    *out = list;
    return VELMIR_OK;
  });
}

VELMIR_API std::int32_t velmir_buffer_list_push(VelmirBufferList* list, VelmirBuffer* buffer) {
  return guarded([&]() -> std::int32_t {
    if (list == nullptr || buffer == nullptr) return VELMIR_ERR_NULL_POINTER;
    if (list->len == list->capacity && !grow(*list)) return VELMIR_ERR_INTERNAL;
    list->items[list->len++] = buffer;
    return VELMIR_OK;
  });
}

VELMIR_API std::int32_t velmir_buffer_list_len(const VelmirBufferList* list, std::size_t* out) {
  return velmir::ffi::query(list, out, [](const VelmirBufferList& l) { return l.len; });
}

VELMIR_API std::int32_t velmir_buffer_list_get(const VelmirBufferList* list, std::size_t index, VelmirBuffer** out) {
  if (list == nullptr || out == nullptr) return VELMIR_ERR_NULL_POINTER;
  if (index >= list->len || list->items[index] == nullptr) return VELMIR_ERR_INDEX_OUT_OF_RANGE;
  *out = list->items[index];
  return VELMIR_OK;
}

VELMIR_API std::int32_t velmir_buffer_list_destroy(VelmirBufferList** list) {
  if (list == nullptr) return VELMIR_ERR_NULL_POINTER;
  VelmirBufferList* owned = *list;
  if (owned == nullptr) return VELMIR_OK;
  for (std::size_t i = 0; i < owned->len; ++i) {
    // A handle is freed by its destroy whatever its callback does, so the status
    // adds nothing here.
    if (VelmirBuffer* buffer = std::exchange(owned->items[i], nullptr)) velmir_buffer_destroy(buffer);
  }
  delete[] owned->items;
  delete owned;
  *list = nullptr;
  return VELMIR_OK;
}

}  // extern "C"
