#pragma once
// A composite head with its members, all validated together.

#include <span>
#include <vector>

#include "velmir/core/error.hpp"
#include "velmir/core/tensor_descriptor.hpp"

namespace velmir::core {

class CompositeTensor {
 public:
  // CompositeValidator over the head and every member in order; the first
  // failure is returned and nothing survives.
  static Result<CompositeTensor> create(TensorDescriptor head, std::vector<TensorDescriptor> members);

  const TensorDescriptor& head() const { return head_; }
  std::span<const TensorDescriptor> members() const { return members_; }

 private:
  CompositeTensor(TensorDescriptor head, std::vector<TensorDescriptor> members)
      : head_(std::move(head)), members_(std::move(members)) {}

  TensorDescriptor head_;
  std::vector<TensorDescriptor> members_;
};

}  // namespace velmir::core
