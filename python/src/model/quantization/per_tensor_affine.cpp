// PerTensorAffine: one scale and one zero point for the whole tensor. It
// compares by value but is unhashable.

#include <fmt/format.h>

#include "binding/args.hpp"
#include "model/quantization/quantization.hpp"
#include "model/quantization/scheme_class.hpp"
#include "velmir/core/float32_text.hpp"

namespace velmir::py {
namespace {

using core::PerTensorAffine;

constexpr Param kParams[] = {{"scale"}, {"zero_point"}};
constexpr Signature kSignature{"PerTensorAffine", kParams};

Ref per_tensor_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  const auto bound = Arguments::bind(kSignature, args, kwargs);
  const float scale = core::round_to_float32(bound.convert(0, py_to_real));
  const auto zero_point = bound.convert(1, py_to_int<std::int32_t>);
  const core::Result<PerTensorAffine> scheme = PerTensorAffine::create(scale, zero_point);
  if (!scheme) quant_err(scheme.error());
  return per_tensor_affine_class.create(*scheme);
}

Ref per_tensor_repr(PyObject* self) {
  const PerTensorAffine& s = per_tensor_affine_class.value(self);
  return str_to_py(fmt::format("PerTensorAffine(scale={}, zero_point={})", core::float32_positional_text(s.scale()),
                               s.zero_point()));
}

template <Ref (*get)(const PerTensorAffine&)>
constexpr PyGetSetDef per_tensor_property(const char* name, const char* doc) {
  return property<PerTensorAffine, per_tensor_affine_class, get>(name, doc);
}

PyGetSetDef per_tensor_properties[] = {
    per_tensor_property<[](const PerTensorAffine& s) { return real_to_py(s.scale()); }>(
        "scale", "The scale, as the stored 32-bit float."),
    per_tensor_property<[](const PerTensorAffine& s) { return int_to_py(s.zero_point()); }>(
        "zero_point", "The zero point."),
    {},
};

PyMethodDef per_tensor_methods[] = {encode_method<PerTensorAffine, per_tensor_affine_class>(), {}};

PyType_Slot per_tensor_slots[] = {
    {Py_tp_doc, const_cast<char*>("PerTensorAffine(scale, zero_point)\n--\n\n"
                                  "Affine quantization with one scale (rounded to a 32-bit float; finite and\n"
                                  "non-zero) and one signed 32-bit zero point for the whole tensor. Unhashable.")},
    {Py_tp_new, reinterpret_cast<void*>(entry<&per_tensor_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(entry<&per_tensor_repr>)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    richcompare_slot<PerTensorAffine, per_tensor_affine_class>(),
    {Py_tp_getset, per_tensor_properties},
    {Py_tp_methods, per_tensor_methods},
    {},
};

PyType_Spec per_tensor_spec{"velmir.PerTensorAffine", 0, 0, kFinalImmutable, per_tensor_slots};

}  // namespace

ValueClass<PerTensorAffine> per_tensor_affine_class(per_tensor_spec);

}  // namespace velmir::py
