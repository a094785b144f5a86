#pragma once
// The dense element orders that need no constructor: row-major, column-major
// and strided.

#include <cstdint>
#include <vector>

namespace velmir::core {

struct RowMajorLayout {
  friend bool operator==(const RowMajorLayout&, const RowMajorLayout&) = default;
};

struct ColMajorLayout {
  friend bool operator==(const ColMajorLayout&, const ColMajorLayout&) = default;
};

struct StridedLayout {
  std::vector<std::int64_t> strides;  // one per dimension, in elements
  friend bool operator==(const StridedLayout&, const StridedLayout&) = default;
};

}  // namespace velmir::core
