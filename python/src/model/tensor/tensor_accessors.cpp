/*
 * Getters behind the rows of tensor_properties: they fetch the record from `self` and turn one
 * part of it into a Python object. Values such as shape, layout and the optional sections are
 * converted from the descriptor, while dtype and device come from slots in the record that are
 * filled at the first request if the producer left them empty.
 */
#include "model/tensor/tensor_members.hpp"

#include "binding/convert.hpp"
#include "model/descriptor/buffer_handle.hpp"
#include "model/descriptor/descriptor_class.hpp"
#include "model/descriptor/descriptor_values.hpp"
#include "model/layout/layout_object.hpp"
#include "model/tensor/tensor_class.hpp"

namespace velmir::py {
namespace {

const core::TensorDescriptor& descriptor_of(PyObject* self) { return tensor_record(self).descriptor; }

}  // namespace

Ref tensor_dtype(PyObject* self) { return tensor_record(self).dtype_object(); }
Ref tensor_shape(PyObject* self) { return shape_to_py(descriptor_of(self).shape()); }
Ref tensor_ndim(PyObject* self) { return uint_to_py(descriptor_of(self).rank()); }
Ref tensor_size(PyObject* self) { return shape_size_to_py(descriptor_of(self).shape()); }
Ref tensor_device(PyObject* self) { return tensor_record(self).device_object(); }
Ref tensor_buffer_count(PyObject* self) { return uint_to_py(tensor_record(self).buffer_count()); }

// Asking device_object() here may create the Device and keep it in the record; a later read of
// `device` then returns that same object.
Ref tensor_handles(PyObject* self) {
  const TensorRecord& record = tensor_record(self);
  return tensor_buffer_handles(record.descriptor, record.device_object().get());
}

Ref tensor_layout(PyObject* self) { return layout_to_py(descriptor_of(self).layout()); }
// sparse_nnz raises AttributeError for a layout other than coo, csr or csc, so hasattr(t, "nnz")
// is False on a dense tensor.
Ref tensor_nnz(PyObject* self) { return uint_to_py(sparse_nnz(self, "nnz")); }
Ref tensor_quantization(PyObject* self) { return quantization_block_to_py(descriptor_of(self).quantization()); }
Ref tensor_descriptor(PyObject* self) { return descriptor_to_py(descriptor_of(self)); }
Ref tensor_statistics(PyObject* self) { return statistics_section_to_py(descriptor_of(self)); }
Ref tensor_shard(PyObject* self) { return shard_section_to_py(descriptor_of(self)); }
Ref tensor_extension_type(PyObject* self) { return extension_type_section_to_py(descriptor_of(self)); }

Ref tensor_transpose(PyObject*) { raise(PyExc_NotImplementedError, "Tensor.T is not yet implemented"); }

}  // namespace velmir::py
