#pragma once
// The Python face of the core quantization schemes: one class per scheme, the
// conversions other classes use, and the module function decode_quantization.

#include "binding/error.hpp"
#include "velmir/core/error.hpp"
#include "velmir/core/quantization.hpp"

namespace velmir::py {

// A new object of the scheme's class holding a copy of it.
Ref quantization_to_py(const core::QuantizationDescriptor& quantization);

// A copy of the scheme `object` holds; InvalidDescriptorError naming the type of
// any object that is none of the five classes.
core::QuantizationDescriptor extract_quantization(PyObject* object);

// Raises InvalidDescriptorError with the core error's own text.
[[noreturn]] void quant_err(const core::Error& error);

// Registration: decode_quantization, then PerTensorAffine, PerChannelAffine,
// PerBlockAffine, NF4 and MXFP.
void register_quantization(PyObject* module);

}  // namespace velmir::py
