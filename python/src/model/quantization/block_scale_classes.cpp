// NF4 and MXFP: 4-bit codes with one scale per block along an axis. Both hold
// axis, block_size and scale_buffer_index and share everything but their rules.

#include <fmt/format.h>

#include "binding/args.hpp"
#include "model/quantization/quantization.hpp"
#include "model/quantization/scheme_class.hpp"

namespace velmir::py {
namespace {

using core::Mxfp;
using core::Nf4;

struct Fields {
  std::uint32_t axis;
  std::uint32_t block_size;
  std::uint32_t scale_buffer_index;
};

constexpr Param kParams[] = {{"axis"}, {"block_size"}, {"scale_buffer_index"}};

Fields bind_fields(const Signature<3>& signature, PyObject* args, PyObject* kwargs) {
  const auto bound = Arguments::bind(signature, args, kwargs);
  const auto axis = bound.convert(0, py_to_int<std::uint32_t>);
  const auto block_size = bound.convert(1, py_to_int<std::uint32_t>);
  const auto scale_index = bound.convert(2, py_to_int<std::uint32_t>);
  return {axis, block_size, scale_index};
}

constexpr Signature kNf4{"NF4", kParams};
constexpr Signature kMxfp{"MXFP", kParams};

// The core has no checked NF4 constructor: the reader's rules are applied here.
Ref nf4_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  const Fields f = bind_fields(kNf4, args, kwargs);
  const Nf4 scheme(f.axis, f.block_size, f.scale_buffer_index);
  if (const core::Result<void> checked_fields = scheme.check(); !checked_fields) quant_err(checked_fields.error());
  return nf4_class.create(scheme);
}

Ref mxfp_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  const Fields f = bind_fields(kMxfp, args, kwargs);
  const core::Result<Mxfp> scheme = Mxfp::create(f.axis, f.block_size, f.scale_buffer_index);
  if (!scheme) quant_err(scheme.error());
  return mxfp_class.create(*scheme);
}

template <class T, ValueClass<T>& cls, const char* name>
Ref block_scale_repr(PyObject* self) {
  const T& s = cls.value(self);
  return str_to_py(
      fmt::format("{}(axis={}, block_size={}, scale_buffer_index={})", name, s.axis(), s.block_size(),
                  s.scale_buffer_index()));
}

template <class T, ValueClass<T>& cls>
struct BlockScaleProperties {
  static inline PyGetSetDef table[] = {
      property<T, cls, [](const T& s) { return uint_to_py(s.axis()); }>(
          "axis", "The dimension along which the blocks run."),
      property<T, cls, [](const T& s) { return uint_to_py(s.block_size()); }>("block_size", "Elements per block."),
      property<T, cls, [](const T& s) { return uint_to_py(s.scale_buffer_index()); }>(
          "scale_buffer_index", "The buffer that holds the block scales."),
      {},
  };
  static inline PyMethodDef methods[] = {encode_method<T, cls>(), {}};
};

constexpr char kNf4Name[] = "NF4";
constexpr char kMxfpName[] = "MXFP";

PyType_Slot nf4_slots[] = {
    {Py_tp_doc, const_cast<char*>("NF4(axis, block_size, scale_buffer_index)\n--\n\n"
                                  "4-bit normal-float codes with one scale per block of block_size elements (a\n"
                                  "power of two, at least 8) along an axis.")},
    {Py_tp_new, reinterpret_cast<void*>(entry<&nf4_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(entry<&block_scale_repr<Nf4, nf4_class, kNf4Name>>)},
    hash_slot<Nf4, nf4_class>(),
    richcompare_slot<Nf4, nf4_class>(),
    {Py_tp_getset, BlockScaleProperties<Nf4, nf4_class>::table},
    {Py_tp_methods, BlockScaleProperties<Nf4, nf4_class>::methods},
    {},
};

PyType_Slot mxfp_slots[] = {
    {Py_tp_doc, const_cast<char*>("MXFP(axis, block_size, scale_buffer_index)\n--\n\n"
                                  "Microscaling floats: one shared scale per block of block_size elements (a\n"
                                  "power of two from 16 to 2048) along an axis.")},
    {Py_tp_new, reinterpret_cast<void*>(entry<&mxfp_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(entry<&block_scale_repr<Mxfp, mxfp_class, kMxfpName>>)},
    hash_slot<Mxfp, mxfp_class>(),
    richcompare_slot<Mxfp, mxfp_class>(),
    {Py_tp_getset, BlockScaleProperties<Mxfp, mxfp_class>::table},
    {Py_tp_methods, BlockScaleProperties<Mxfp, mxfp_class>::methods},
    {},
};

PyType_Spec nf4_spec{"velmir.NF4", 0, 0, kFinalImmutable, nf4_slots};
PyType_Spec mxfp_spec{"velmir.MXFP", 0, 0, kFinalImmutable, mxfp_slots};

}  // namespace

ValueClass<Nf4> nf4_class(nf4_spec);
ValueClass<Mxfp> mxfp_class(mxfp_spec);

}  // namespace velmir::py
