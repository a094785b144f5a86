/*
 * Implements the Python class that describes a private element type, as an immutable wrapper
 * around one core descriptor. Construction converts the arguments, derives the packing factor from
 * the width and lets the core check the rest, so a Python object exists only for a descriptor the
 * core accepted. The repr, the properties and the size method then read that stored value and
 * never change it. The type spec gathers these functions, and the class object at the end is built
 * from the spec.
 */
#include "model/metadata/metadata.hpp"

#include <string>

#include <fmt/format.h>

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/error_mapping.hpp"
#include "binding/exceptions.hpp"
#include "velmir/core/packed_size.hpp"

namespace velmir::py {
namespace {

using core::ExtensionTypeDescriptor;

// The entries marked true are those after the "*" in the class doc, to be given by keyword. Their
// positions are the indices used in extension_type_new, so the order of the table matters.
constexpr Param kExtensionTypeParams[] = {
    {"bit_width"},
    {"is_float", Presence::Optional, true},
    {"is_signed", Presence::Optional, true},
    {"sign_bits", Presence::Optional, true},
    {"exponent_bits", Presence::Optional, true},
    {"mantissa_bits", Presence::Optional, true},
    {"exponent_bias", Presence::Optional, true},
    {"has_nan", Presence::Optional, true},
    {"has_inf", Presence::Optional, true},
};
constexpr Signature kExtensionType{"ExtensionType", kExtensionTypeParams};

// Arguments are converted in table order, so a value of the wrong type is reported before any
// complaint about the width. Omitted fields become false or 0, and repr_of depends on exactly
// these defaults. How the float fields relate to each other and to bit_width is not examined here
// but left to create().
Ref extension_type_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  const auto bound = Arguments::bind(kExtensionType, args, kwargs);
  const auto bit_width = bound.convert(0, py_to_int<std::uint32_t>);
  const bool is_float = bound.convert_optional(1, py_to_bool_strict).value_or(false);
  const bool is_signed = bound.convert_optional(2, py_to_bool_strict).value_or(false);
  const auto sign_bits = bound.convert_optional(3, py_to_int<std::uint8_t>).value_or(0);
  const auto exponent_bits = bound.convert_optional(4, py_to_int<std::uint8_t>).value_or(0);
  const auto mantissa_bits = bound.convert_optional(5, py_to_int<std::uint8_t>).value_or(0);
  const auto exponent_bias = bound.convert_optional(6, py_to_int<std::uint32_t>).value_or(0);
  const bool has_nan = bound.convert_optional(7, py_to_bool_strict).value_or(false);
  const bool has_inf = bound.convert_optional(8, py_to_bool_strict).value_or(false);

  // Zero gets its own message; otherwise it would be left to the packing lookup, whose error text
  // speaks of sub-byte widths.
  if (bit_width == 0) raise(ExceptionClass::InvalidDescriptorError, "bit_width must be greater than 0");
  // The factor is derived and not a parameter, so a caller cannot give one that contradicts the
  // width. Widths 1, 2 and 4 give 8, 4 and 2 elements per byte, a width of 16 gives 1, and a width
  // of 3 gives no factor and ends in the error below.
  const auto packing_factor = ExtensionTypeDescriptor::packing_factor_for(bit_width);
  if (!packing_factor) {
    raise(ExceptionClass::InvalidDescriptorError,
          fmt::format("sub-byte extension types must be 1, 2 or 4 bits wide, not {}: other widths are reserved to "
                      "the built-in type space (see the format's extension-type section)",
                      bit_width));
  }
  return extension_type_to_py(core_value_or_raise(ExtensionTypeDescriptor::create(
      bit_width, *packing_factor, is_float, is_signed, sign_bits, exponent_bits, mantissa_bits, exponent_bias,
      has_nan, has_inf)));
}

constexpr Param kBufferSizeParams[] = {{"element_count"}};
constexpr Signature kBufferSize{"ExtensionType.buffer_size_bytes", kBufferSizeParams};

Ref buffer_size_bytes(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kBufferSize, args, nargs, kwnames);
  const auto count = bound.convert(0, py_to_int<std::uint64_t>);
  const ExtensionTypeDescriptor& type = extension_type_class.value(self);
  // The result is empty when the size does not fit in 64 bits. For example, 2**63 elements of a
  // 16-bit type need 2**64 bytes, one more than the largest value, and raise OverflowError instead
  // of wrapping to a small number.
  const auto bytes = core::extension_byte_size(type, count);
  if (!bytes) {
    raise(PyExc_OverflowError,
          fmt::format("{} elements of a {}-bit extension type take more than 2**64 - 1 bytes", count, type.bit_width()));
  }
  return uint_to_py(*bytes);
}

// Every field after bit_width, as repr prints it when it differs from its default.
struct Field {
  const char* name;
  // One return type for all fields lets flags and numbers share a table; a flag arrives as 0 or 1.
  std::uint32_t (*get)(const ExtensionTypeDescriptor&);
  bool is_flag;
};

// Turns a member function into a plain function at compile time, so that its address fits
// Field::get.
template <auto member>
std::uint32_t read(const ExtensionTypeDescriptor& type) {
  return (type.*member)();
}

// Listed in constructor order, which is also the order of the repr. packing_factor is left out
// because the constructor does not take it.
constexpr Field kFields[] = {
    {"is_float", read<&ExtensionTypeDescriptor::is_float>, true},
    {"is_signed", read<&ExtensionTypeDescriptor::is_signed>, true},
    {"sign_bits", read<&ExtensionTypeDescriptor::sign_bits>, false},
    {"exponent_bits", read<&ExtensionTypeDescriptor::exponent_bits>, false},
    {"mantissa_bits", read<&ExtensionTypeDescriptor::mantissa_bits>, false},
    {"exponent_bias", read<&ExtensionTypeDescriptor::exponent_bias>, false},
    {"has_nan", read<&ExtensionTypeDescriptor::has_nan>, true},
    {"has_inf", read<&ExtensionTypeDescriptor::has_inf>, true},
};

Ref repr_of(PyObject* self) {
  const ExtensionTypeDescriptor& type = extension_type_class.value(self);
  std::string text = fmt::format("ExtensionType(bit_width={}", type.bit_width());
  for (const Field& field : kFields) {
    const std::uint32_t value = field.get(type);
    // Zero stands for both False and 0, the default of every field in the table. A 16-bit float
    // with one sign bit and the rest left out prints as "ExtensionType(bit_width=16,
    // is_float=True, sign_bits=1)", which evaluates to an equal description.
    if (value == 0) continue;
    if (field.is_flag) {
      text += fmt::format(", {}=True", field.name);
    } else {
      text += fmt::format(", {}={}", field.name, value);
    }
  }
  return str_to_py(text + ")");
}

// number and flag differ only in the Python type they return; using number for a flag would show 1
// in place of True.
template <auto member>
Ref number(const ExtensionTypeDescriptor& type) {
  return uint_to_py((type.*member)());
}
template <auto member>
Ref flag(const ExtensionTypeDescriptor& type) {
  return bool_to_py((type.*member)());
}

// Fixes the value type and class object once, so each row of the table below names only its
// getter.
template <Ref (*get)(const ExtensionTypeDescriptor&)>
constexpr PyGetSetDef field_property(const char* name, const char* doc) {
  return property<ExtensionTypeDescriptor, extension_type_class, get>(name, doc);
}

PyGetSetDef extension_type_properties[] = {
    field_property<number<&ExtensionTypeDescriptor::bit_width>>("bit_width", "Bits per element."),
    field_property<number<&ExtensionTypeDescriptor::packing_factor>>(
        "packing_factor", "Elements per byte: 8, 4 or 2 below 8 bits, else 1."),
    field_property<flag<&ExtensionTypeDescriptor::is_float>>("is_float", "A floating-point type."),
    field_property<flag<&ExtensionTypeDescriptor::is_signed>>("is_signed", "A signed integer type."),
    field_property<number<&ExtensionTypeDescriptor::sign_bits>>("sign_bits", "Sign bits of a float (0 or 1)."),
    field_property<number<&ExtensionTypeDescriptor::exponent_bits>>("exponent_bits", "Exponent bits of a float."),
    field_property<number<&ExtensionTypeDescriptor::mantissa_bits>>("mantissa_bits", "Mantissa bits of a float."),
    field_property<number<&ExtensionTypeDescriptor::exponent_bias>>("exponent_bias", "Exponent bias of a float."),
    field_property<flag<&ExtensionTypeDescriptor::has_nan>>("has_nan", "The type has a NaN encoding."),
    field_property<flag<&ExtensionTypeDescriptor::has_inf>>("has_inf", "The type has an infinity encoding."),
    {},
};

PyMethodDef extension_type_methods[] = {
    {"buffer_size_bytes", fastcall<&buffer_size_bytes>(), kFastcall,
     "buffer_size_bytes(element_count)\n--\n\nThe bytes that element_count elements of this type occupy."},
    {},
};

PyType_Slot extension_type_slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "ExtensionType(bit_width, *, is_float=False, is_signed=False, sign_bits=0, exponent_bits=0, "
                    "mantissa_bits=0, exponent_bias=0, has_nan=False, has_inf=False)\n--\n\n"
                    "The description of a private element type (tags 0xF0-0xFE) that a tensor carries\n"
                    "beside its dtype.")},
    {Py_tp_new, reinterpret_cast<void*>(entry<&extension_type_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(entry<&repr_of>)},
    {Py_tp_getset, extension_type_properties},
    {Py_tp_methods, extension_type_methods},
    {},
};

PyType_Spec extension_type_spec{"velmir.ExtensionType", 0, 0, kFinalImmutable, extension_type_slots};

}  // namespace

// Outside the unnamed namespace because the header declares it extern for other sources.
ValueClass<ExtensionTypeDescriptor> extension_type_class(extension_type_spec);

}  // namespace velmir::py
