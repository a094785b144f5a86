#pragma once
// How a core error reaches a C caller: only its status, never its text.

#include <cstdint>

#include "velmir/core/error.hpp"

namespace velmir::ffi {

std::int32_t status_of(core::ErrorKind kind);
inline std::int32_t status_of(const core::Error& error) { return status_of(error.kind()); }

}  // namespace velmir::ffi
