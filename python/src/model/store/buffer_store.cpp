/*
 * Makes stores and reports on the memory behind them. The factories all end in share, which
 * allocates the store object and wraps it in a StorePtr, and failures travel back as StoreError
 * values. ingest sits on top of them and chooses between borrowing and copying by length, address
 * and copy mode.
 */
#include "model/store/buffer_store.hpp"

#include <bit>
#include <cstring>
#include <new>

#include <fmt/format.h>

namespace velmir::py {
namespace {

constexpr unsigned kPageAlignmentShift = 12;  // 4096, the largest alignment recorded

StoreError out_of_memory() { return {StoreError::Kind::OutOfMemory, "could not allocate a buffer store"}; }

}  // namespace

StoreResult<StorePtr> BufferStore::share(Memory memory, BorrowTerms terms) {
  // The nothrow form turns an exhausted heap into a StoreError. In that case `memory` is destroyed
  // with the call, which frees an owned block or releases a borrowed owner.
  const auto* store = new (std::nothrow) BufferStore(std::move(memory), terms);
  if (store == nullptr) return std::unexpected(out_of_memory());
  return StorePtr(store);
}

StoreResult<StorePtr> BufferStore::from_owned(OwnedBytes bytes) { return share(std::move(bytes)); }

StoreResult<StorePtr> BufferStore::from_slice(std::span<const std::uint8_t> bytes) {
  auto owned = OwnedBytes::allocate(bytes.size());
  if (!owned) return std::unexpected(std::move(owned.error()));
  // An empty span may hold a null pointer, as does an empty OwnedBytes, and memcpy must not be
  // given null even for zero bytes.
  if (!bytes.empty()) std::memcpy(owned->bytes().data(), bytes.data(), bytes.size());
  return from_owned(std::move(*owned));
}

StoreResult<StorePtr> BufferStore::empty() { return from_slice({}); }

StoreResult<StorePtr> BufferStore::adopt(io::SharedBytes bytes) { return share(std::move(bytes)); }

StoreResult<StorePtr> BufferStore::borrow(OwnerReference owner, std::uintptr_t address, std::size_t length,
                                          BorrowTerms terms) {
  return share(Borrowed{std::move(owner), address, length}, terms);
}

std::uint32_t BufferStore::alignment(std::uintptr_t address, std::size_t length) {
  if (length == 0) return 1;
  // The count of trailing zero bits is the exponent of the largest power of two dividing the
  // address: 0x1040 has 6, giving 64, while 0x10000 has 16, cut to 12, giving 4096. The cap also
  // keeps the shift in range for address 0, which counts as all zero bits.
  const unsigned shift = std::min<unsigned>(static_cast<unsigned>(std::countr_zero(address)), kPageAlignmentShift);
  return std::uint32_t{1} << shift;
}

std::uintptr_t BufferStore::address() const {
  if (const Borrowed* borrowed = std::get_if<Borrowed>(&memory_)) return borrowed->address;
  const std::uint8_t* data = kind() == Kind::Owned ? std::get<OwnedBytes>(memory_).data()
                                                   : std::get<io::SharedBytes>(memory_).data();
  // Empty owned memory has a null data pointer, so the fixed placeholder is reported instead. A
  // borrowed store has already returned above with the address it was given, even when its length
  // is 0.
  return length() == 0 ? kEmptyAddress : reinterpret_cast<std::uintptr_t>(data);
}

std::size_t BufferStore::length() const {
  if (const Borrowed* borrowed = std::get_if<Borrowed>(&memory_)) return borrowed->length;
  return kind() == Kind::Owned ? std::get<OwnedBytes>(memory_).length() : std::get<io::SharedBytes>(memory_).size();
}

std::span<const std::uint8_t> BufferStore::bytes() const {
  const std::size_t size = length();
  // The address of an empty store can be the placeholder 1, so it must not be turned into a
  // pointer.
  if (size == 0) return {};
  return {reinterpret_cast<const std::uint8_t*>(address()), size};
}

PyObject* BufferStore::owner() const {
  const Borrowed* borrowed = std::get_if<Borrowed>(&memory_);
  return borrowed ? borrowed->owner.get() : nullptr;
}

bool BufferStore::read_only() const { return terms_.read_only; }

bool BufferStore::in_host_memory() const { return terms_.host_memory; }

StoreResult<StorePtr> ingest(std::uintptr_t address, std::size_t length, OwnerReference owner, CopyMode copy,
                             std::string_view source, BorrowTerms terms) {
  // Decided before alignment is looked at, so an empty buffer at an odd address is accepted even
  // with copy Never.
  if (length == 0) {
    if (copy == CopyMode::Always) return BufferStore::empty();
    return BufferStore::borrow(std::move(owner), address, 0, terms);
  }
  const bool aligned = address % kStoreAlignment == 0;
  if (aligned && copy != CopyMode::Always) return BufferStore::borrow(std::move(owner), address, length, terms);
  if (copy == CopyMode::Never) {
    // The address is not a multiple of 64 here, so it is non-zero with at most 5 trailing zero
    // bits, and the shift is in range. Address 0x1010 is reported as 16-byte aligned.
    const auto reported = std::uintptr_t{1} << std::countr_zero(address);
    return std::unexpected(StoreError{
        StoreError::Kind::CopyRequired,
        fmt::format("{} is {}-byte aligned, below the {}-byte minimum the format requires; pass copy=None (the "
                    "default) to copy it into an aligned allocation, or allocate the source inside a `with "
                    "velmir.aligned_allocator():` block so no copy is needed",
                    source, reported, kStoreAlignment)});
  }
  // `owner` is still held while the bytes are copied, and is released only afterwards.
  return BufferStore::from_slice({reinterpret_cast<const std::uint8_t*>(address), length});
}

}  // namespace velmir::py
