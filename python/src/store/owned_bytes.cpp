/*
 * Allocates, clears and frees the aligned blocks behind owned buffers. Both factories go through
 * one helper that checks the length and reports failure as a StoreError value; they differ in how
 * much of the block they clear. An empty buffer has a null block, which the later steps test for.
 */
#include "store/owned_bytes.hpp"

#include <cstring>
#include <new>

#include <fmt/format.h>

namespace velmir::py {
namespace {

StoreResult<std::uint8_t*> allocate_block(std::size_t length) {
  // Comes before round_up, so that rounding sees no length above the limit.
  if (length > kMaxOwnedLength) {
    return std::unexpected(StoreError{StoreError::Kind::TooLong,
                                      fmt::format("an owned buffer of {} bytes is longer than the largest, {} bytes",
                                                  length, kMaxOwnedLength)});
  }
  // Success, not failure: zero bytes need no block.
  if (length == 0) return nullptr;
  void* block = ::operator new(OwnedBytes::round_up(length), std::align_val_t{kStoreAlignment}, std::nothrow);
  if (block == nullptr) {
    return std::unexpected(
        StoreError{StoreError::Kind::OutOfMemory, fmt::format("could not allocate {} bytes", OwnedBytes::round_up(length))});
  }
  return static_cast<std::uint8_t*>(block);
}

}  // namespace

// For 100 bytes the block is 128 long: the last 28 are cleared, the first 100 left for the caller
// to fill.
StoreResult<OwnedBytes> OwnedBytes::allocate(std::size_t length) {
  auto block = allocate_block(length);
  if (!block) return std::unexpected(std::move(block.error()));
  // The padding is never shown, but whoever writes the whole allocation out
  // (a 64-byte-aligned file section) must not leak old memory.
  if (*block != nullptr) std::memset(*block + length, 0, round_up(length) - length);
  return OwnedBytes(*block, length);
}

StoreResult<OwnedBytes> OwnedBytes::allocate_zeroed(std::size_t length) {
  auto block = allocate_block(length);
  if (!block) return std::unexpected(std::move(block.error()));
  if (*block != nullptr) std::memset(*block, 0, round_up(length));
  return OwnedBytes(*block, length);
}

OwnedBytes::~OwnedBytes() {
  // Size and alignment must repeat those given to operator new.
  if (data_ != nullptr) ::operator delete(data_, round_up(length_), std::align_val_t{kStoreAlignment});
}

}  // namespace velmir::py
