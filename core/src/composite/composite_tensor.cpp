/*
 * Builds a composite from a head and its members by passing them, in order, through one validator,
 * and takes them over only once its final check succeeds.
 */
#include "velmir/core/composite_tensor.hpp"

#include "velmir/core/composite_validator.hpp"

namespace velmir::core {

Result<CompositeTensor> CompositeTensor::create(TensorDescriptor head, std::vector<TensorDescriptor> members) {
  VELMIR_TRY(CompositeValidator validator, CompositeValidator::create(head));
  for (const TensorDescriptor& member : members) VELMIR_CHECK(validator.push_member(member));
  VELMIR_CHECK(std::move(validator).finish());
  return CompositeTensor(std::move(head), std::move(members));
}

}  // namespace velmir::core
