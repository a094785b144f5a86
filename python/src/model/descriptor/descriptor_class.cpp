/*
 * Exposes a core TensorDescriptor to Python as a value object with read-only properties, equality,
 * a repr and a binary round trip. Bytes come in through decode, which lets the core parse them and
 * wraps the result with descriptor_to_py; they go out through encode, which serialises the wrapped
 * descriptor again. The properties convert the stored fields on each access and cache nothing
 * here. A refusal by the core turns into a Python exception in core_value_or_raise, so the code
 * after such a call works with a plain value.
 */
#include "model/descriptor/descriptor_class.hpp"

#include <fmt/format.h>

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/error_mapping.hpp"
#include "binding/module.hpp"
#include "model/descriptor/buffer_handle.hpp"
#include "model/descriptor/descriptor_values.hpp"
#include "model/device/device.hpp"
#include "model/dtype/dtype.hpp"
#include "model/dtype/dtype_traits.hpp"
#include "model/layout/layout_object.hpp"

namespace velmir::py {
namespace {

using core::TensorDescriptor;

const TensorDescriptor& descriptor_of(PyObject* self) { return descriptor_class.value(self); }

// Both encode() and encoded_len go through here, so the reported length and the bytes come from
// the same core call, and a descriptor that the core cannot encode raises in both.
std::vector<std::uint8_t> encoded(const TensorDescriptor& descriptor) {
  return core_value_or_raise(descriptor.encode(), "cannot encode");
}

constexpr Param kDecodeParams[] = {{"data"}};
constexpr Signature kDecode{"Descriptor.decode", kDecodeParams};

// The span borrows the storage of the bytes object and is valid only while that object lives;
// during decode the caller's arguments keep it alive. Subclasses of bytes pass the check, a
// bytearray or memoryview does not.
std::span<const std::uint8_t> py_to_bytes_object(PyObject* object) {
  if (!PyBytes_Check(object)) raise_not_instance(object, "bytes");
  char* data = nullptr;
  Py_ssize_t length = 0;
  // Passing a length pointer lets the data contain zero bytes. With a null one,
  // PyBytes_AsStringAndSize raises ValueError on an embedded zero.
  checked(PyBytes_AsStringAndSize(object, &data, &length));
  return {reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length)};
}

// As a class method it receives the class first; that argument is unused because descriptor_to_py
// decides the type of the result.
Ref decode(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kDecode, args, nargs, kwnames);
  const std::span<const std::uint8_t> data = bound.convert(0, py_to_bytes_object);
  return descriptor_to_py(core_value_or_raise(TensorDescriptor::decode(data), "cannot decode"));
}

Ref encode(PyObject* self, PyObject*) {
  const std::vector<std::uint8_t> bytes = encoded(descriptor_of(self));
  // Python copies the bytes here, so the local vector can be freed on return.
  return checked(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<Py_ssize_t>(bytes.size())));
}

// Entry 0's placement with device id 0; cpu and standard memory for an empty table.
Ref first_entry_device(const TensorDescriptor& d) {
  // Handled first because front() on an empty table is undefined behaviour.
  if (d.buffers().empty()) return device_to_py({core::DeviceTag::cpu(), core::MemoryClass::standard(), 0});
  const core::BufferHandle& entry = d.buffers().front();
  return device_to_py({entry.device(), entry.memory_class(), 0});
}

// PyTuple_Pack takes references of its own, so the two Refs can release theirs on return. A
// descriptor of version 1.2 gives (1, 2).
Ref version(const TensorDescriptor& d) {
  Ref major = int_to_py(d.major_version());
  Ref minor = int_to_py(d.minor_version());
  return checked(PyTuple_Pack(2, major.get(), minor.get()));
}

Ref descriptor_repr(PyObject* self) {
  const TensorDescriptor& d = descriptor_of(self);
  // The temporary shape tuple lives until the end of this statement, long enough for
  // PyObject_Repr. The text needs a named Ref because py_to_str returns a view that the formatting
  // below still reads. A shape of 2 by dynamic appears as shape=(2, None).
  Ref shape_repr = checked(PyObject_Repr(shape_to_py(d.shape()).get()));
  return str_to_py(fmt::format("velmir.Descriptor(dtype={}, shape={}, layout='{}', buffers={})",
                               element_type_name(d.element_type()), py_to_str(shape_repr.get()), d.layout().name(),
                               d.buffers().size()));
}

// The getter is a template argument, so each property is bound to its function at compile time.
// The lambdas below fit because they capture nothing and so convert to function pointers.
template <Ref (*get)(const TensorDescriptor&)>
constexpr PyGetSetDef descriptor_property(const char* name, const char* doc) {
  return property<TensorDescriptor, descriptor_class, get>(name, doc);
}

// The empty last entry ends the table for CPython. Reading encoded_len encodes the whole
// descriptor just to measure it, so it costs about as much as encode() and can raise like it.
PyGetSetDef descriptor_properties[] = {
    descriptor_property<[](const TensorDescriptor& d) { return shared_dtype(d.element_type()); }>(
        "dtype", "The element type: the shared object for a named type, a new one for an extension type."),
    descriptor_property<[](const TensorDescriptor& d) { return shape_to_py(d.shape()); }>(
        "shape", "The dimensions as a tuple; None marks a dynamic dimension."),
    descriptor_property<[](const TensorDescriptor& d) { return uint_to_py(d.rank()); }>("ndim", "The rank."),
    descriptor_property<[](const TensorDescriptor& d) { return shape_size_to_py(d.shape()); }>(
        "size", "The element count; None for a dynamic shape or one past 2**64 - 1."),
    descriptor_property<[](const TensorDescriptor& d) { return layout_to_py(d.layout()); }>(
        "layout", "A new layout object."),
    descriptor_property<[](const TensorDescriptor& d) { return descriptor_buffer_handles(d); }>(
        "buffer_handles", "One BufferHandle per buffer-table entry."),
    descriptor_property<[](const TensorDescriptor& d) { return uint_to_py(d.buffers().size()); }>(
        "buffer_count", "The number of buffer-table entries (0 for a composite head)."),
    descriptor_property<first_entry_device>("device",
                                            "A new Device placed as buffer 0, device id 0 (cpu for no buffers)."),
    descriptor_property<[](const TensorDescriptor& d) { return quantization_block_to_py(d.quantization()); }>(
        "quantization", "None, or a new object of the quantization scheme."),
    descriptor_property<shard_section_to_py>("shard", "None, or a new Shard."),
    descriptor_property<statistics_section_to_py>("statistics", "None, or a new Statistics."),
    descriptor_property<extension_type_section_to_py>("extension_type", "None, or a new ExtensionType."),
    descriptor_property<[](const TensorDescriptor& d) { return uint_to_py(d.byte_offset()); }>(
        "byte_offset", "Where element zero starts in buffer 0, in bytes."),
    descriptor_property<version>("version", "The format version as (major, minor)."),
    descriptor_property<[](const TensorDescriptor& d) { return uint_to_py(encoded(d).size()); }>(
        "encoded_len", "The length of the bytes encode() gives."),
    {},
};

PyMethodDef descriptor_methods[] = {
    {"encode", reinterpret_cast<PyCFunction>(entry<&encode>), METH_NOARGS,
     "encode()\n--\n\nThe binary descriptor, as files, streams and capsules carry it."},
    {"decode", fastcall<&decode>(), METH_CLASS | kFastcall,
     "decode(data)\n--\n\nThe descriptor that the bytes object data begins with; bytes past its own length are "
     "ignored."},
    {},
};

PyType_Slot descriptor_slots[] = {
    {Py_tp_doc, const_cast<char*>("What a tensor declares about itself, without its bytes: element type, shape,\n"
                                  "layout, buffer table and the optional sections. Obtained from\n"
                                  "Tensor.descriptor, Composite.descriptor or Descriptor.decode, never\n"
                                  "constructed directly. encode() gives its binary form.")},
    {Py_tp_repr, reinterpret_cast<void*>(entry<&descriptor_repr>)},
    // Without a hash slot beside the comparison the class is unhashable.
    {Py_tp_richcompare, reinterpret_cast<void*>(entry<&richcompare_equal_only<TensorDescriptor, descriptor_class>>)},
    {Py_tp_getset, descriptor_properties},
    {Py_tp_methods, descriptor_methods},
    {},
};

PyType_Spec descriptor_spec{"velmir.Descriptor", 0, 0, kFinalImmutableNoConstructor, descriptor_slots};

}  // namespace

// Objects in one source file are initialised in order of definition, so this must stay below
// descriptor_spec, from which it is constructed.
ValueClass<TensorDescriptor> descriptor_class(descriptor_spec);

void register_descriptor(PyObject* module) { add_public(module, "Descriptor", descriptor_class.type_object()); }

}  // namespace velmir::py
