#include "tensor/tensor_members.hpp"

#include "binding/entry.hpp"
#include "capsule/capsule_producer.hpp"

namespace velmir::py {

// Rows: {"name", fastcall<&impl>(), kFastcall, doc} (or METH_NOARGS with
// reinterpret_cast<PyCFunction>(entry<&impl>)); keep the sentinel last.
PyMethodDef tensor_methods[] = {
    {"__velmir__", fastcall<&tensor_velmir>(), kFastcall,
     "__velmir__(stream=None)\n--\n\n"
     "A fresh \"velmir_tensor\" capsule sharing every buffer of the tensor with its whole\n"
     "descriptor; the tensor stays alive while the capsule or what a consumer makes of it\n"
     "does. stream is accepted for protocol compatibility and not used."},
    {},
};

// Rows: property<TensorRecord, tensor_class, &get>("name", doc) for a value derived
// from the record, object_property<&get>("name", doc) when the object is needed.
PyGetSetDef tensor_properties[] = {
    {},
};

}  // namespace velmir::py
