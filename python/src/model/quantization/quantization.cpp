// The conversions between core schemes and their Python objects, the module
// function decode_quantization and the registration of the five classes.

#include "model/quantization/quantization.hpp"

#include <array>
#include <fmt/format.h>
#include <string_view>
#include <utility>

#include "binding/args.hpp"
#include "binding/error_mapping.hpp"
#include "binding/exceptions.hpp"
#include "binding/module.hpp"
#include "model/quantization/scheme_class.hpp"

namespace velmir::py {
namespace {

using Scheme = core::QuantizationDescriptor::Scheme;
constexpr std::size_t kSchemeCount = std::variant_size_v<Scheme>;

template <class T>
ValueClass<T>& class_of();
template <>
ValueClass<core::PerTensorAffine>& class_of() { return per_tensor_affine_class; }
template <>
ValueClass<core::PerChannelAffine>& class_of() { return per_channel_affine_class; }
template <>
ValueClass<core::PerBlockAffine>& class_of() { return per_block_affine_class; }
template <>
ValueClass<core::Nf4>& class_of() { return nf4_class; }
template <>
ValueClass<core::Mxfp>& class_of() { return mxfp_class; }

// Python names in the variant's order, which is also the order of registration
// and of the class tests of extract_quantization.
constexpr std::array<std::string_view, kSchemeCount> kClassNames{
    "PerTensorAffine", "PerChannelAffine", "PerBlockAffine", "NF4", "MXFP"};

template <std::size_t I>
using SchemeAt = std::variant_alternative_t<I, Scheme>;

template <std::size_t... I>
std::optional<core::QuantizationDescriptor> held_scheme(PyObject* object, std::index_sequence<I...>) {
  std::optional<core::QuantizationDescriptor> found;
  ((class_of<SchemeAt<I>>().is_instance(object) ? (found.emplace(class_of<SchemeAt<I>>().value(object)), true)
                                                 : false) ||
   ...);
  return found;
}

template <std::size_t... I>
void add_classes(PyObject* module, std::index_sequence<I...>) {
  (add_public(module, kClassNames[I], class_of<SchemeAt<I>>().type_object()), ...);
}

// Only a bytes object, so that the block read is the caller's, unchanged.
std::span<const std::uint8_t> py_to_bytes(PyObject* object) {
  if (!PyBytes_Check(object)) raise_not_instance(object, "bytes");
  char* data = nullptr;
  Py_ssize_t size = 0;
  checked(PyBytes_AsStringAndSize(object, &data, &size));
  return {reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)};
}

constexpr Param kDecodeParams[] = {{"data"}};
constexpr Signature kDecode{"decode_quantization", kDecodeParams};

Ref decode_quantization(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kDecode, args, nargs, kwnames);
  const std::span<const std::uint8_t> data = bound.convert(0, py_to_bytes);
  const core::Result<core::QuantizationDescriptor> decoded = core::QuantizationDescriptor::decode(data);
  return quantization_to_py(core_value_or_raise(decoded, "cannot decode quantization"));
}

PyMethodDef decode_quantization_def{
    "decode_quantization", fastcall<&decode_quantization>(), kFastcall,
    "decode_quantization(data)\n--\n\n"
    "The scheme object of an encoded quantization block (bytes); bytes after the block are ignored."};

}  // namespace

Ref quantization_to_py(const core::QuantizationDescriptor& quantization) {
  return std::visit([]<class T>(const T& scheme) { return class_of<T>().create(scheme); }, quantization.scheme());
}

core::QuantizationDescriptor extract_quantization(PyObject* object) {
  if (auto held = held_scheme(object, std::make_index_sequence<kSchemeCount>())) return *held;
  raise(ExceptionClass::InvalidDescriptorError,
        fmt::format("expected a quantization descriptor (PerTensorAffine, PerChannelAffine, PerBlockAffine, NF4, "
                    "or MXFP), got {}",
                    type_name(object)));
}

void quant_err(const core::Error& error) { raise_core_error(error); }

void register_quantization(PyObject* module) {
  add_function(module, decode_quantization_def);
  add_classes(module, std::make_index_sequence<kSchemeCount>());
}

}  // namespace velmir::py
