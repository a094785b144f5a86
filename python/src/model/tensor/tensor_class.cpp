/*
 * Builds the Python type Tensor from a slot table and gives producers one function that wraps a
 * finished TensorRecord in an object of that type. Construction from Python enters through
 * tensor_new, methods and properties come from the tables in tensor_members.cpp, and
 * register_tensor publishes the type in the module.
 */
#include "model/tensor/tensor_class.hpp"

#include "binding/module.hpp"
#include "model/display/tensor_text.hpp"
#include "model/tensor/tensor_members.hpp"

namespace velmir::py {
namespace {

// CPython takes the text before the "--" line as the signature for inspect and help(), and shows
// the rest as __doc__. That works only while the text starts with the bare class name and "--" is
// followed by an empty line.
constexpr char kTensorDoc[] =
    "Tensor(buffer, dtype, shape, device=None, *, aux_buffers=None, layout=None, quantization=None, "
    "statistics=None, shard=None, extension_type=None)\n"
    "--\n"
    "\n"
    "A Velmir tensor: a descriptor (element type, shape, layout, buffer table and the\n"
    "optional quantization, shard, statistics and extension-type sections) together\n"
    "with the bytes of every buffer it declares. A tensor never changes.\n"
    "\n"
    "buffer         bytes, bytearray or any object offering one contiguous byte buffer:\n"
    "               the data buffer\n"
    "dtype          a velmir.Dtype\n"
    "shape          a sequence of ints; None marks a dynamic dimension\n"
    "device         a velmir.Device; velmir.device.cpu when None\n"
    "aux_buffers    a sequence of byte buffers: buffers 1 and up (sparse indices,\n"
    "               quantization parameters)\n"
    "layout         a velmir.Layout; row-major when None\n"
    "quantization   a quantization scheme object\n"
    "statistics     a velmir.Statistics\n"
    "shard          a velmir.Shard\n"
    "extension_type a velmir.ExtensionType, required for a private extension dtype\n"
    "\n"
    "The constructor copies every buffer into 64-byte-aligned memory of the tensor's\n"
    "own. To share memory instead, use velmir.from_numpy or velmir.from_torch.";

// The interpreter's own refusal names the qualified class ("velmir.Tensor").
Py_hash_t refuse_hash(PyObject*) { raise(PyExc_TypeError, "unhashable type: 'Tensor'"); }

// There is no Py_tp_richcompare row, so == between tensors compares identity. The empty last row
// ends the table and must stay last.
PyType_Slot tensor_slots[] = {
    {Py_tp_doc, const_cast<char*>(kTensorDoc)},
    {Py_tp_new, reinterpret_cast<void*>(entry<&tensor_new>)},
    {Py_tp_hash, reinterpret_cast<void*>(entry<&refuse_hash>)},
    {Py_tp_repr, reinterpret_cast<void*>(entry<&tensor_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(entry<&tensor_str>)},
    {Py_tp_methods, tensor_methods},
    {Py_tp_getset, tensor_properties},
    {},
};

PyType_Spec tensor_spec{"velmir.Tensor", 0, 0, kFinalImmutable, tensor_slots};

}  // namespace

// Stands after tensor_slots and tensor_spec because globals of one source are initialised in the
// order written.
ValueClass<TensorRecord> tensor_class(tensor_spec);

Ref create_tensor_object(TensorRecord record) { return tensor_class.create(std::move(record)); }

void register_tensor(PyObject* module) { add_public(module, "Tensor", tensor_class.type_object()); }

}  // namespace velmir::py
