// PerBlockAffine: one scale (and optionally one zero point) per block of
// block_size elements along an axis, scales of a 16- or 32-bit float type. Made
// only by its two factories.

#include <fmt/format.h>

#include "binding/args.hpp"
#include "model/dtype/dtype.hpp"
#include "model/dtype/dtype_traits.hpp"
#include "model/quantization/quantization.hpp"
#include "model/quantization/scheme_class.hpp"

namespace velmir::py {
namespace {

using core::PerBlockAffine;

Ref made(const core::Result<PerBlockAffine>& scheme) {
  if (!scheme) quant_err(scheme.error());
  return per_block_affine_class.create(*scheme);
}

constexpr Param kSymmetricParams[] = {{"axis"}, {"block_size"}, {"scale_buffer_index"}, {"scale_type"}};
constexpr Signature kSymmetric{"PerBlockAffine.symmetric", kSymmetricParams};

Ref symmetric(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kSymmetric, args, nargs, kwnames);
  const auto axis = bound.convert(0, py_to_int<std::uint32_t>);
  const auto block_size = bound.convert(1, py_to_int<std::uint32_t>);
  const auto scale_index = bound.convert(2, py_to_int<std::uint32_t>);
  const core::ElementType scale_type = bound.convert(3, py_to_element_type);
  return made(PerBlockAffine::create_symmetric(axis, block_size, scale_index, scale_type));
}

constexpr Param kAsymmetricParams[] = {
    {"axis"}, {"block_size"}, {"scale_buffer_index"}, {"zero_point_buffer_index"}, {"scale_type"}};
constexpr Signature kAsymmetric{"PerBlockAffine.asymmetric", kAsymmetricParams};

Ref asymmetric(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kAsymmetric, args, nargs, kwnames);
  const auto axis = bound.convert(0, py_to_int<std::uint32_t>);
  const auto block_size = bound.convert(1, py_to_int<std::uint32_t>);
  const auto scale_index = bound.convert(2, py_to_int<std::uint32_t>);
  const auto zero_point_index = bound.convert(3, py_to_int<std::uint32_t>);
  const core::ElementType scale_type = bound.convert(4, py_to_element_type);
  return made(PerBlockAffine::create_asymmetric(axis, block_size, scale_index, zero_point_index, scale_type));
}

Ref per_block_repr(PyObject* self) {
  const PerBlockAffine& s = per_block_affine_class.value(self);
  if (const auto zero_point = s.zero_point_buffer_index()) {
    return str_to_py(fmt::format("PerBlockAffine.asymmetric(axis={}, block_size={}, scale_buffer_index={}, "
                                 "zero_point_buffer_index={}, scale_type={})",
                                 s.axis(), s.block_size(), s.scale_buffer_index(), *zero_point,
                                 dtype_expr(s.scale_type())));
  }
  return str_to_py(fmt::format("PerBlockAffine.symmetric(axis={}, block_size={}, scale_buffer_index={}, scale_type={})",
                               s.axis(), s.block_size(), s.scale_buffer_index(), dtype_expr(s.scale_type())));
}

template <Ref (*get)(const PerBlockAffine&)>
constexpr PyGetSetDef per_block_property(const char* name, const char* doc) {
  return property<PerBlockAffine, per_block_affine_class, get>(name, doc);
}

PyGetSetDef per_block_properties[] = {
    per_block_property<[](const PerBlockAffine& s) { return uint_to_py(s.axis()); }>(
        "axis", "The dimension along which the blocks run."),
    per_block_property<[](const PerBlockAffine& s) { return uint_to_py(s.block_size()); }>(
        "block_size", "Elements per block: a power of two, at least 2."),
    per_block_property<[](const PerBlockAffine& s) { return uint_to_py(s.scale_buffer_index()); }>(
        "scale_buffer_index", "The buffer that holds the scales."),
    per_block_property<[](const PerBlockAffine& s) { return optional_index_to_py(s.zero_point_buffer_index()); }>(
        "zero_point_buffer_index", "The buffer that holds the zero points, or None when symmetric."),
    per_block_property<[](const PerBlockAffine& s) { return dtype_to_py(s.scale_type()); }>(
        "scale_type", "The element type of the scales, as a new Dtype object."),
    {},
};

PyMethodDef per_block_methods[] = {
    {"symmetric", fastcall<&symmetric>(), METH_STATIC | kFastcall,
     "symmetric(axis, block_size, scale_buffer_index, scale_type)\n--\n\n"
     "A per-block scheme without zero points; scale_type is float16, bfloat16 or float32."},
    {"asymmetric", fastcall<&asymmetric>(), METH_STATIC | kFastcall,
     "asymmetric(axis, block_size, scale_buffer_index, zero_point_buffer_index, scale_type)\n--\n\n"
     "A per-block scheme with zero points; scale_type is float16, bfloat16 or float32."},
    encode_method<PerBlockAffine, per_block_affine_class>(),
    {},
};

PyType_Slot per_block_slots[] = {
    {Py_tp_doc, const_cast<char*>("Affine quantization with one scale, and optionally one zero point, per block of\n"
                                  "elements along an axis. Make one with PerBlockAffine.symmetric or .asymmetric.")},
    {Py_tp_repr, reinterpret_cast<void*>(entry<&per_block_repr>)},
    hash_slot<PerBlockAffine, per_block_affine_class>(),
    richcompare_slot<PerBlockAffine, per_block_affine_class>(),
    {Py_tp_getset, per_block_properties},
    {Py_tp_methods, per_block_methods},
    {},
};

PyType_Spec per_block_spec{"velmir.PerBlockAffine", 0, 0, kFinalImmutableNoConstructor, per_block_slots};

}  // namespace

ValueClass<PerBlockAffine> per_block_affine_class(per_block_spec);

}  // namespace velmir::py
