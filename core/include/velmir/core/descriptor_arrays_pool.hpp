#pragma once
// Descriptors made one after another, such as a file's tensors, mostly repeat a
// few shapes and buffer tables. Handing each the arrays of an equal earlier one
// saves an allocation per descriptor, and shared arrays are as good as their
// own since they never change. A fixed number of slots remembers recent arrays
// by hash, so what the pool holds stays bounded whatever it is shown.

#include <array>
#include <cstddef>

#include "velmir/core/tensor_descriptor.hpp"

namespace velmir::core {

class DescriptorArraysPool {
 public:
  // `descriptor`, holding the arrays of an equal descriptor shown before when
  // its slot still remembers them; otherwise its arrays are remembered.
  TensorDescriptor share(TensorDescriptor descriptor);

  static constexpr std::size_t kSlots = 64;

 private:
  std::array<DescriptorArrays, kSlots> slots_;
};

}  // namespace velmir::core
