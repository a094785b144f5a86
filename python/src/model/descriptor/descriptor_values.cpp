/*
 * Converts single descriptor fields to Python values, with None standing for whatever is absent: a
 * dynamic dimension, an unknown size or a missing optional section. Most conversions are direct,
 * but quantization is stored as encoded bytes and is decoded on each call, so reading it can
 * raise.
 */
#include "model/descriptor/descriptor_values.hpp"

#include "binding/convert.hpp"
#include "binding/error_mapping.hpp"
#include "model/metadata/metadata.hpp"
#include "model/quantization/quantization.hpp"
#include "velmir/core/quantization.hpp"
#include "velmir/core/shape.hpp"

namespace velmir::py {

// Dimensions 2, dynamic, 3 become (2, None, 3), and an empty shape becomes (). The dynamic marker
// is itself a 64-bit number, so it is tested before conversion or it would show up as an integer.
Ref shape_to_py(std::span<const std::uint64_t> shape) {
  Ref tuple = checked(PyTuple_New(static_cast<Py_ssize_t>(shape.size())));
  for (std::size_t i = 0; i < shape.size(); ++i) {
    Ref item = core::is_dynamic(shape[i]) ? Ref::borrow(Py_None) : uint_to_py(shape[i]);
    // The tuple is new and unshared: setting its items cannot fail.
    PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return tuple;
}

Ref shape_size_to_py(std::span<const std::uint64_t> shape) {
  const std::optional<std::uint64_t> size = core::element_count(shape, core::CountReading::LeftToRight);
  return size ? uint_to_py(*size) : Ref::borrow(Py_None);
}

Ref quantization_block_to_py(const std::optional<std::vector<std::uint8_t>>& block) {
  if (!block) return Ref::borrow(Py_None);
  // Only a block that is present but malformed raises; a missing one has already returned None.
  const auto scheme = core_value_or_raise(core::QuantizationDescriptor::decode(*block), "failed to decode quantization");
  return quantization_to_py(scheme);
}

Ref statistics_section_to_py(const core::TensorDescriptor& descriptor) {
  return descriptor.statistics() ? statistics_to_py(*descriptor.statistics()) : Ref::borrow(Py_None);
}

Ref shard_section_to_py(const core::TensorDescriptor& descriptor) {
  return descriptor.shard() ? shard_to_py(*descriptor.shard()) : Ref::borrow(Py_None);
}

Ref extension_type_section_to_py(const core::TensorDescriptor& descriptor) {
  return descriptor.extension_type() ? extension_type_to_py(*descriptor.extension_type()) : Ref::borrow(Py_None);
}

}  // namespace velmir::py
