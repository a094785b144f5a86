/*
 * Builds the method entry and type slots of a scheme class from templates that take its ValueClass
 * object as a reference parameter. Each instantiation is therefore a plain function that fits a C
 * slot and knows its class without any lookup. Encoding and hashing defer to the core, equality to
 * the binding helpers.
 */
#pragma once
// What the five scheme classes share: their class objects, equality that is
// False across classes, the encode() method and the hash slot.

#include "binding/convert.hpp"
#include "binding/type.hpp"
#include "velmir/core/quantization.hpp"
#include "velmir/core/quantization_hash.hpp"

namespace velmir::py {

extern ValueClass<core::PerTensorAffine> per_tensor_affine_class;
extern ValueClass<core::PerChannelAffine> per_channel_affine_class;
extern ValueClass<core::PerBlockAffine> per_block_affine_class;
extern ValueClass<core::Nf4> nf4_class;
extern ValueClass<core::Mxfp> mxfp_class;

template <class T, ValueClass<T>& cls>
Ref scheme_encode(PyObject* self, PyObject*) {
  // PyBytes_FromStringAndSize copies the block, so the vector may die when the function returns.
  const std::vector<std::uint8_t> block = core::QuantizationDescriptor(cls.value(self)).encode_to_vec();
  return checked(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(block.data()),
                                           static_cast<Py_ssize_t>(block.size())));
}

template <class T, ValueClass<T>& cls>
inline PyMethodDef encode_method() {
  return {"encode", reinterpret_cast<PyCFunction>(entry<&scheme_encode<T, cls>>), METH_NOARGS,
          "encode()\n--\n\nThe encoded quantization block of this scheme, as bytes."};
}

template <class T>
std::int64_t scheme_hash(const T& scheme) {
  return static_cast<std::int64_t>(core::quantization_hash(scheme));
}

template <class T, ValueClass<T>& cls>
inline PyType_Slot hash_slot() {
  // A type that defines tp_richcompare without tp_hash is made unhashable by Python, so a class
  // that uses richcompare_slot needs this slot too.
  return {Py_tp_hash, reinterpret_cast<void*>(entry<&hash_of_value<T, cls, &scheme_hash<T>>>)};
}

template <class T, ValueClass<T>& cls>
inline PyType_Slot richcompare_slot() {
  return {Py_tp_richcompare, reinterpret_cast<void*>(entry<&richcompare_equal_only<T, cls>>)};
}

// An optional buffer index as an int or None.
inline Ref optional_index_to_py(std::optional<std::uint32_t> index) {
  // The test is on presence, not value: index 0 gives the int 0, not None.
  return index ? uint_to_py(*index) : Ref::borrow(Py_None);
}

}  // namespace velmir::py
