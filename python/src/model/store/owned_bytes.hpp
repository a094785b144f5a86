#pragma once
// The writable stage of an owned store: one allocation of the length rounded up to
// a multiple of 64, aligned to 64, the bytes past the length zeroed. Nothing is
// allocated for length 0. Filled once, then handed to BufferStore::from_owned.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "model/store/store_error.hpp"

namespace velmir::py {

inline constexpr std::size_t kStoreAlignment = 64;
// The largest length whose round-up to 64 still fits in a signed 64-bit size.
inline constexpr std::size_t kMaxOwnedLength = 0x7FFFFFFFFFFFFFC0;

class OwnedBytes {
 public:
  // Uninitialised bytes (the tail past `length` is zeroed).
  static StoreResult<OwnedBytes> allocate(std::size_t length);
  // All bytes zero, from the allocator's zeroed memory: large blocks come straight
  // from fresh pages, so no byte is written and no page is touched until used.
  static StoreResult<OwnedBytes> allocate_zeroed(std::size_t length);

  OwnedBytes(OwnedBytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), length_(std::exchange(other.length_, 0)),
        offset_(std::exchange(other.offset_, 0)) {}
  OwnedBytes& operator=(OwnedBytes&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(length_, other.length_);
    std::swap(offset_, other.offset_);
    return *this;
  }
  OwnedBytes(const OwnedBytes&) = delete;
  OwnedBytes& operator=(const OwnedBytes&) = delete;
  ~OwnedBytes();

  std::span<std::uint8_t> bytes() { return {data_, length_}; }
  std::span<const std::uint8_t> bytes() const { return {data_, length_}; }
  std::size_t length() const { return length_; }
  // The allocated size: length rounded up to a multiple of 64.
  std::size_t capacity() const { return round_up(length_); }
  // Start of the allocation; nullptr when empty.
  const std::uint8_t* data() const { return data_; }

  static constexpr std::size_t round_up(std::size_t length) {
    return (length + kStoreAlignment - 1) & ~(kStoreAlignment - 1);
  }

 private:
  OwnedBytes(std::uint8_t* data, std::size_t length, std::uint8_t offset)
      : data_(data), length_(length), offset_(offset) {}
  std::uint8_t* data_ = nullptr;
  std::size_t length_ = 0;
  std::uint8_t offset_ = 0;  // from the block the allocator returned to data_
};

}  // namespace velmir::py
