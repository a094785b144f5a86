#include "tensor/tensor_members.hpp"

#include "binding/entry.hpp"

namespace velmir::py {

// Rows: {"name", fastcall<&impl>(), kFastcall, doc} (or METH_NOARGS with
// reinterpret_cast<PyCFunction>(entry<&impl>)); keep the sentinel last.
PyMethodDef tensor_methods[] = {
    {},
};

// Rows: property<TensorRecord, tensor_class, &get>("name", doc) for a value derived
// from the record, object_property<&get>("name", doc) when the object is needed.
PyGetSetDef tensor_properties[] = {
    {},
};

}  // namespace velmir::py
