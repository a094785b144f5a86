#pragma once
// The sparse formats: COO, CSR, CSC and CSF. Their fields are free values; only
// validate_against_shape relates them to a shape.

#include <cstdint>
#include <vector>

namespace velmir::core {

struct CooLayout {
  std::uint64_t nnz = 0;
  bool is_sorted = false;
  friend bool operator==(const CooLayout&, const CooLayout&) = default;
};

struct CsrLayout {
  std::uint64_t nnz = 0;
  friend bool operator==(const CsrLayout&, const CsrLayout&) = default;
};

struct CscLayout {
  std::uint64_t nnz = 0;
  friend bool operator==(const CscLayout&, const CscLayout&) = default;
};

struct CsfLayout {
  std::uint64_t nnz = 0;
  std::vector<std::uint32_t> mode_order;  // one per dimension; a permutation when valid
  friend bool operator==(const CsfLayout&, const CsfLayout&) = default;
};

}  // namespace velmir::core
