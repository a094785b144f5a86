#pragma once
// The common shape of a one-byte tag space: assigned bytes, a reserved range,
// the private range 0xF0-0xFE and the permanently invalid 0xFF.

#include <cstdint>

namespace velmir::core {

inline constexpr std::uint8_t kPrivateTagFirst = 0xF0;
inline constexpr std::uint8_t kPrivateTagLast = 0xFE;
inline constexpr std::uint8_t kInvalidTag = 0xFF;

constexpr bool is_private_tag(std::uint8_t byte) { return byte >= kPrivateTagFirst && byte <= kPrivateTagLast; }

}  // namespace velmir::core
