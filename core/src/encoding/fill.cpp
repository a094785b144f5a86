#include "velmir/core/fill.hpp"

#include <algorithm>
#include <cstring>

namespace velmir::core {

namespace {

// Doubling stops at a block this size, which is then copied onward: its source
// stays in the first-level caches, where copies of the growing region would
// read back from memory (measured: about 1.5x faster at 256 MiB).
constexpr std::size_t kTileBytes = std::size_t{16} << 10;

}  // namespace

void fill_repeated(std::span<std::uint8_t> out, std::span<const std::uint8_t> element) {
  if (element.empty() || out.empty()) return;
  std::size_t filled = std::min(element.size(), out.size());
  std::memcpy(out.data(), element.data(), filled);
  const std::size_t tile = std::max(kTileBytes / element.size(), std::size_t{1}) * element.size();
  while (filled < out.size()) {
    const std::size_t copy = std::min({filled, tile, out.size() - filled});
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
