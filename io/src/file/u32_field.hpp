#pragma once
// Lengths and counts the format stores as u32: refused when they do not fit,
// since a truncated value would make the reader misread the file.

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "velmir/io/error.hpp"

namespace velmir::io::detail {

inline constexpr std::uint64_t kU32Max = 0xFFFFFFFFu;

// `what` names the field: "KV value length", "KV array element count", ...
inline Result<std::uint32_t> to_u32_field(std::string_view what, std::uint64_t value) {
  if (value > kU32Max)
    return std::unexpected(Error::invalid_frame_header(fmt::format("{} {} exceeds the u32 limit of {}", what, value, kU32Max)));
  return static_cast<std::uint32_t>(value);
}

}  // namespace velmir::io::detail
