#pragma once
// The index arrays of a CSR or CSC matrix checked against the matrix they index,
// for consumers that trust them (SciPy densifies through them unchecked).

#include <cstdint>
#include <optional>
#include <span>

namespace velmir::core {

struct CompressedIndexFault {
  enum class Kind : std::uint8_t {
    FirstPointerNotZero,  // pointers[0] != 0
    PointerDecreases,     // pointers[position] < pointers[position - 1]
    LastPointerNotNnz,    // pointers[major] != nnz
    IndexOutOfRange,      // indices[position] >= minor
  };
  Kind kind;
  std::uint64_t position;  // in the array the kind names
  std::uint64_t value;     // the entry found there

  friend bool operator==(const CompressedIndexFault&, const CompressedIndexFault&) = default;
};

// The first fault of `pointers` (major + 1 little-endian u64, major = the row
// count for CSR, the column count for CSC) and `indices` (nnz little-endian u64),
// pointers first. The spans may be unaligned. One pass over each array, stopping
// at the fault.
std::optional<CompressedIndexFault> compressed_index_fault(std::span<const std::uint8_t> pointers,
                                                           std::span<const std::uint8_t> indices,
                                                           std::uint64_t minor, std::uint64_t nnz);

}  // namespace velmir::core
