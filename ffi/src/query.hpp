#pragma once
// The shape shared by every field query: handle first, out-pointer second,
// either null refused, the value written only on success.

#include <cstdint>

#include "velmir.h"

namespace velmir::ffi {

template <class Handle, class T, class Get>
std::int32_t query(const Handle* handle, T* out, Get get) {
  if (handle == nullptr || out == nullptr) return VELMIR_ERR_NULL_POINTER;
  *out = get(*handle);
  return VELMIR_OK;
}

}  // namespace velmir::ffi
