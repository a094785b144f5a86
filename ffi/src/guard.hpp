#pragma once
// Every exported function runs its body through `guarded`, so no C++ exception
// crosses into the caller; whatever escapes becomes VELMIR_ERR_INTERNAL.

#include <cstdint>

#include "velmir.h"

namespace velmir::ffi {

template <class Body>
std::int32_t guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return VELMIR_ERR_INTERNAL;
  }
}

}  // namespace velmir::ffi
