#pragma once
// The native tensor capsule: its names before and after a consumer takes it over,
// and the interface version its context records.

#include <cstdint>

#include "velmir.h"

namespace velmir::py {

inline constexpr char kTensorCapsuleName[] = "velmir_tensor";
inline constexpr char kUsedTensorCapsuleName[] = "used_velmir_tensor";
inline constexpr std::uint32_t kTensorCapsuleAbiVersion = VELMIR_C_ABI_VERSION;

}  // namespace velmir::py
