#pragma once
// One stretch of a file read in a single call, from which the reader takes the
// descriptors and small buffers lying inside it: a file of many small tensors
// then costs a system call per stretch rather than two per tensor.

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "velmir/io/positioned_source.hpp"

namespace velmir::io::detail {

class ReadWindow {
 public:
  // Its bytes are live for a whole load of small tensors; larger reads gain little.
  static constexpr std::size_t kSize = 64 << 10;

  // The bytes [offset, offset + length) when the window holds all of them.
  std::optional<std::span<const std::uint8_t>> find(std::uint64_t offset, std::uint64_t length) const {
    if (offset < start_ || offset - start_ > held_ || length > held_ - (offset - start_)) return std::nullopt;
    return std::span<const std::uint8_t>(bytes_).subspan(static_cast<std::size_t>(offset - start_),
                                                         static_cast<std::size_t>(length));
  }

  // Reads the window anew from `offset` up to at most the file's end. False when
  // that fails; the caller then reads the bytes itself and meets any failure there.
  bool fill(const PositionedSource& source, std::uint64_t offset, std::uint64_t file_length) {
    forget();
    if (offset >= file_length) return false;
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kSize, file_length - offset));
    try {
      bytes_.resize(kSize);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (!source.read_exact_at(std::span(bytes_).first(length), offset)) return false;
    start_ = offset;
    held_ = length;
    return true;
  }

  // Bytes read earlier may be stale once the call that read them has returned.
  void forget() { held_ = 0; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t start_ = 0;
  std::size_t held_ = 0;
};

}  // namespace velmir::io::detail
