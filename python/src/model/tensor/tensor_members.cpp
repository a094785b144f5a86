#include "model/tensor/tensor_members.hpp"

#include "binding/entry.hpp"
#include "binding/type.hpp"
#include "export/array_handoff.hpp"
#include "export/capsule_producer.hpp"
#include "export/dlpack_export.hpp"

namespace velmir::py {

// The class table's order: accessors, views with buffer(index) among them, the
// sections, T, then the export methods.

// Rows: {"name", fastcall<&impl>(), kFastcall, doc} (or METH_NOARGS with
// reinterpret_cast<PyCFunction>(entry<&impl>)); keep the sentinel last.
PyMethodDef tensor_methods[] = {
    {"buffer", fastcall<&tensor_buffer>(), kFastcall,
     "buffer(index)\n--\n\nBuffer index as a new uint8 tensor of its declared size that shares this tensor's "
     "memory."},
    // Export methods: __dlpack__, __dlpack_device__, __velmir__, to_scipy, __array__, to_torch.
    {"__dlpack__", fastcall<&tensor_dlpack>(), kFastcall,
     "__dlpack__(*, stream=None, max_version=None, dl_device=None, copy=None)\n--\n\n"
     "A DLPack 1.0 capsule (\"dltensor_versioned\") over the data buffer, without a copy.\n"
     "The arguments are accepted and not used."},
    {"__dlpack_device__", reinterpret_cast<PyCFunction>(entry<&tensor_dlpack_device>), METH_NOARGS,
     "__dlpack_device__()\n--\n\nThe DLPack device type and device id, as a tuple of two ints."},
    {"__velmir__", fastcall<&tensor_velmir>(), kFastcall,
     "__velmir__(stream=None)\n--\n\n"
     "A fresh \"velmir_tensor\" capsule sharing every buffer of the tensor with its whole\n"
     "descriptor; the tensor stays alive while the capsule or what a consumer makes of it\n"
     "does. stream is accepted for protocol compatibility and not used."},
    {"to_scipy", reinterpret_cast<PyCFunction>(entry<&tensor_to_scipy>), METH_NOARGS,
     "to_scipy()\n--\n\nThe matching scipy.sparse matrix of a csr or csc tensor, zero-copy where possible:\n"
     "copy=False is passed to the SciPy constructor, which may still copy indices it does\n"
     "not accept as uint64."},
    {"__array__", fastcall<&tensor_array>(), kFastcall,
     "__array__(dtype=None, copy=None)\n--\n\n"
     "An ndarray over the data buffer (numpy.asarray(t)); with dtype, a converted copy.\n"
     "copy=True returns a copy; copy=False refuses a cast."},
    {"to_torch", reinterpret_cast<PyCFunction>(entry<&tensor_to_torch>), METH_NOARGS,
     "to_torch()\n--\n\nA torch.Tensor over the data buffer, without a copy."},
    {},
};

// Rows: property<TensorRecord, tensor_class, &get>("name", doc) for a value derived
// from the record, object_property<&get>("name", doc) when the object is needed.
PyGetSetDef tensor_properties[] = {
    object_property<&tensor_dtype>("dtype", "The element type."),
    object_property<&tensor_shape>("shape", "The dimensions as a tuple; None marks a dynamic dimension."),
    object_property<&tensor_ndim>("ndim", "The rank."),
    object_property<&tensor_size>("size", "The element count; None for a dynamic shape or one past 2**64 - 1."),
    object_property<&tensor_device>("device", "Where the buffers live."),
    object_property<&tensor_buffer_count>("buffer_count", "The number of buffers: 1 + the auxiliary buffers."),
    object_property<&tensor_handles>("buffer_handles", "One BufferHandle per buffer-table entry."),
    object_property<&tensor_layout>("layout", "A new layout object."),
    object_property<&tensor_nnz>("nnz", "The stored non-zero count of a coo, csr or csc tensor."),
    object_property<&tensor_values>("values", "The stored values of a coo, csr or csc tensor, as a view."),
    object_property<&tensor_indices>("indices", "The (nnz, ndim) uint64 coordinates of a coo tensor, as a view."),
    object_property<&tensor_col_indices>("col_indices", "The uint64 column indices of a csr tensor, as a view."),
    object_property<&tensor_row_ptr>("row_ptr", "The uint64 row pointers of a csr tensor, as a view."),
    object_property<&tensor_row_indices>("row_indices", "The uint64 row indices of a csc tensor, as a view."),
    object_property<&tensor_col_ptr>("col_ptr", "The uint64 column pointers of a csc tensor, as a view."),
    object_property<&tensor_quantization>("quantization", "None, or a new object of the quantization scheme."),
    object_property<&tensor_descriptor>("descriptor", "A new Descriptor holding a copy of the descriptor."),
    object_property<&tensor_statistics>("statistics", "None, or a new Statistics."),
    object_property<&tensor_shard>("shard", "None, or a new Shard."),
    object_property<&tensor_extension_type>("extension_type", "None, or a new ExtensionType."),
    object_property<&tensor_transpose>("T", "Not implemented."),
    {},
};

}  // namespace velmir::py
