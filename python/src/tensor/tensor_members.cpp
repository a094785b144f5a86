#include "tensor/tensor_members.hpp"

#include "binding/entry.hpp"
#include "dlpack/dlpack_export.hpp"
#include "interop/array_handoff.hpp"

namespace velmir::py {

// Rows: {"name", fastcall<&impl>(), kFastcall, doc} (or METH_NOARGS with
// reinterpret_cast<PyCFunction>(entry<&impl>)); keep the sentinel last.
PyMethodDef tensor_methods[] = {
    {"__dlpack__", fastcall<&tensor_dlpack>(), kFastcall,
     "__dlpack__(*, stream=None, max_version=None, dl_device=None, copy=None)\n--\n\n"
     "A DLPack 1.0 capsule (\"dltensor_versioned\") over the data buffer, without a copy.\n"
     "The arguments are accepted and not used."},
    {"__dlpack_device__", reinterpret_cast<PyCFunction>(entry<&tensor_dlpack_device>), METH_NOARGS,
     "__dlpack_device__()\n--\n\nThe DLPack device type and device id, as a tuple of two ints."},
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
    {},
};

}  // namespace velmir::py
