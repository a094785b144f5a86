#include "velmir/core/fill.hpp"

#include <algorithm>
#include <cstring>

namespace velmir::core {

void fill_repeated(std::span<std::uint8_t> out, std::span<const std::uint8_t> element) {
  if (element.empty() || out.empty()) return;
  std::size_t filled = std::min(element.size(), out.size());
  std::memcpy(out.data(), element.data(), filled);
  while (filled < out.size()) {
    const std::size_t copy = std::min(filled, out.size() - filled);
    std::memcpy(out.data() + filled, out.data(), copy);
    filled += copy;
  }
}

void fill_bool_ones(std::span<std::uint8_t> out, std::uint64_t count) {
  if (out.empty()) return;
  const std::uint64_t full_bytes = std::min<std::uint64_t>(count / 8, out.size());
  std::memset(out.data(), 0xFF, full_bytes);
  if (full_bytes == out.size()) return;
  const unsigned rest = static_cast<unsigned>(count % 8);
  out[full_bytes] = static_cast<std::uint8_t>((1u << rest) - 1);
  std::memset(out.data() + full_bytes + 1, 0, out.size() - full_bytes - 1);
}

}  // namespace velmir::core
