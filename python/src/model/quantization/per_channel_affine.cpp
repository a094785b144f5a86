// PerChannelAffine: one float32 scale (and optionally one zero point) per index
// along an axis, kept in parameter buffers. Made only by its two factories.

#include <fmt/format.h>

#include "binding/args.hpp"
#include "model/quantization/quantization.hpp"
#include "model/quantization/scheme_class.hpp"

namespace velmir::py {
namespace {

using core::PerChannelAffine;

Ref made(const core::Result<PerChannelAffine>& scheme) {
  if (!scheme) quant_err(scheme.error());
  return per_channel_affine_class.create(*scheme);
}

constexpr Param kSymmetricParams[] = {{"axis"}, {"scale_buffer_index"}};
constexpr Signature kSymmetric{"PerChannelAffine.symmetric", kSymmetricParams};

Ref symmetric(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kSymmetric, args, nargs, kwnames);
  const auto axis = bound.convert(0, py_to_int<std::uint32_t>);
  const auto scale_index = bound.convert(1, py_to_int<std::uint32_t>);
  return made(PerChannelAffine::create_symmetric(axis, scale_index));
}

constexpr Param kAsymmetricParams[] = {{"axis"}, {"scale_buffer_index"}, {"zero_point_buffer_index"}};
constexpr Signature kAsymmetric{"PerChannelAffine.asymmetric", kAsymmetricParams};

Ref asymmetric(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kAsymmetric, args, nargs, kwnames);
  const auto axis = bound.convert(0, py_to_int<std::uint32_t>);
  const auto scale_index = bound.convert(1, py_to_int<std::uint32_t>);
  const auto zero_point_index = bound.convert(2, py_to_int<std::uint32_t>);
  return made(PerChannelAffine::create_asymmetric(axis, scale_index, zero_point_index));
}

Ref per_channel_repr(PyObject* self) {
  const PerChannelAffine& s = per_channel_affine_class.value(self);
  if (const auto zero_point = s.zero_point_buffer_index()) {
    return str_to_py(fmt::format("PerChannelAffine.asymmetric(axis={}, scale_buffer_index={}, "
                                 "zero_point_buffer_index={})",
                                 s.axis(), s.scale_buffer_index(), *zero_point));
  }
  return str_to_py(
      fmt::format("PerChannelAffine.symmetric(axis={}, scale_buffer_index={})", s.axis(), s.scale_buffer_index()));
}

template <Ref (*get)(const PerChannelAffine&)>
constexpr PyGetSetDef per_channel_property(const char* name, const char* doc) {
  return property<PerChannelAffine, per_channel_affine_class, get>(name, doc);
}

PyGetSetDef per_channel_properties[] = {
    per_channel_property<[](const PerChannelAffine& s) { return uint_to_py(s.axis()); }>(
        "axis", "The dimension along which the parameters vary."),
    per_channel_property<[](const PerChannelAffine& s) { return uint_to_py(s.scale_buffer_index()); }>(
        "scale_buffer_index", "The buffer that holds the scales."),
    per_channel_property<[](const PerChannelAffine& s) { return optional_index_to_py(s.zero_point_buffer_index()); }>(
        "zero_point_buffer_index", "The buffer that holds the zero points, or None when symmetric."),
    {},
};

PyMethodDef per_channel_methods[] = {
    {"symmetric", fastcall<&symmetric>(), METH_STATIC | kFastcall,
     "symmetric(axis, scale_buffer_index)\n--\n\nA per-channel scheme without zero points."},
    {"asymmetric", fastcall<&asymmetric>(), METH_STATIC | kFastcall,
     "asymmetric(axis, scale_buffer_index, zero_point_buffer_index)\n--\n\n"
     "A per-channel scheme with zero points."},
    encode_method<PerChannelAffine, per_channel_affine_class>(),
    {},
};

PyType_Slot per_channel_slots[] = {
    {Py_tp_doc, const_cast<char*>("Affine quantization with one float32 scale, and optionally one zero point, per\n"
                                  "index along an axis. Make one with PerChannelAffine.symmetric or .asymmetric.")},
    {Py_tp_repr, reinterpret_cast<void*>(entry<&per_channel_repr>)},
    hash_slot<PerChannelAffine, per_channel_affine_class>(),
    richcompare_slot<PerChannelAffine, per_channel_affine_class>(),
    {Py_tp_getset, per_channel_properties},
    {Py_tp_methods, per_channel_methods},
    {},
};

PyType_Spec per_channel_spec{"velmir.PerChannelAffine", 0, 0, kFinalImmutableNoConstructor, per_channel_slots};

}  // namespace

ValueClass<PerChannelAffine> per_channel_affine_class(per_channel_spec);

}  // namespace velmir::py
