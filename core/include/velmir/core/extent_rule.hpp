#pragma once
// The extent rule: before a consumer gets the bytes of a dense tensor, the bytes
// its elements occupy (byte offset, shape, strides or element order, element
// width) must lie inside the data store that actually exists. Descriptors read
// from files, streams and capsules may declare more than they carry; this is the
// one check that keeps a consumer from reading outside the store.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "velmir/core/tensor_descriptor.hpp"

namespace velmir::core {

// Offsets from the store's start. A tensor with elements occupies [begin, end),
// and `origin` is where element zero starts (the byte offset), which lies inside
// that range even when negative strides reach below it. A tensor without
// elements occupies nothing: begin == end == origin == min(byte offset, store
// length), so a pointer to `origin` stays within or one past the store.
struct AddressedRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::uint64_t origin = 0;

  bool empty() const { return begin == end; }
  std::uint64_t size() const { return end - begin; }
  // Lowest and highest-plus-one byte relative to element zero (begin - origin is
  // negative with negative strides). Stores are far below 2^63 bytes.
  std::int64_t lowest_from_origin() const { return static_cast<std::int64_t>(begin - origin); }
  std::int64_t end_from_origin() const { return static_cast<std::int64_t>(end - origin); }

  friend bool operator==(const AddressedRange&, const AddressedRange&) = default;
};

struct ExtentFault {
  enum class Kind : std::uint8_t {
    NotDense,             // sparse, block-paged, composite, private or unknown layout
    StridesMismatch,      // a strided layout whose stride count is not the rank
    DynamicDimension,     // a DYNAMIC dimension has no extent, so nothing can be handed out
    UnknownElementWidth,  // an extension type without its section
    BeforeStart,          // negative strides reach below the store's start
    PastEnd,              // the elements reach beyond the store's end
  };

  Kind kind;
  std::string_view layout;     // NotDense: the layout's name
  std::uint64_t index = 0;     // DynamicDimension: the dimension; StridesMismatch: the stride count
  std::uint64_t rank = 0;      // StridesMismatch
  // BeforeStart: bytes below the start; PastEnd: bytes beyond the end. Both are
  // 18446744073709551615 when the true figure does not fit in 64 bits.
  std::uint64_t reach = 0;
  std::uint64_t store_length = 0;  // PastEnd

  // "tensor addresses 4 bytes past its buffer's 20 bytes", and the like.
  std::string display() const;

  friend bool operator==(const ExtentFault&, const ExtentFault&) = default;
};

// The bytes the dense descriptor addresses in a data store of `store_length`
// bytes, or why it addresses none that may be handed out. Checks in order: a
// dense layout, the stride count, no DYNAMIC dimension (the first is reported),
// the element width; a zero dimension then makes the tensor empty (accepted
// whatever its offset and strides); last the range against the store, below its
// start before past its end. Strided layouts place element (i0, i1, ...) at
// sum(ik * stride_k) elements from element zero; every other dense order
// (row-major, column-major, tiled, Morton, Hilbert) keeps its elements in one
// run of count elements from element zero. Sub-byte types address the whole
// storage units their elements fall in. Arithmetic is 128-bit and saturating, so
// no shape or stride wraps into an accepted range. O(rank), no allocation.
std::expected<AddressedRange, ExtentFault> addressed_range(const TensorDescriptor& descriptor,
                                                           std::uint64_t store_length);

}  // namespace velmir::core
