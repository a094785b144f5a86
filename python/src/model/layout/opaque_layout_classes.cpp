// PrivateExtensionLayout and UnknownLayout: a tag with bytes carried opaquely.

#include "binding/args.hpp"
#include "model/layout/layout_arguments.hpp"
#include "model/layout/layout_class_support.hpp"
#include "model/layout/layout_specs.hpp"

namespace velmir::py {
namespace {

using core::PrivateExtensionLayout;
using core::UnknownLayout;

// The position of each entry is the index private_new hands to convert(): 0 for the tag, 1 for the
// id, 2 for the data. Reordering the table means changing those indices too.
constexpr Param kPrivateParams[] = {
    {"tag"}, {"extension_layout_id"}, {"extension_data", Presence::NoneIsAbsent}};
constexpr Signature kPrivate{"PrivateExtensionLayout", kPrivateParams};

// Binds and converts the arguments, then leaves the verdict on the tag to create(): nothing here
// compares it with the private range. core_value_or_raise turns a refusal by the core into a
// Python exception, so wrap_layout sees accepted values only.
Ref private_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  const auto bound = Arguments::bind(kPrivate, args, kwargs);
  const auto tag = bound.convert(0, py_to_int<std::uint8_t>);
  const auto id = bound.convert(1, py_to_int<std::uint64_t>);
  // Omitted data, None and an empty bytes object all end up as an empty vector. Not const, so that
  // it can be moved into create() below.
  auto data = bound.convert_optional(2, py_to_byte_vector).value_or(std::vector<std::uint8_t>{});
  return wrap_layout(core_value_or_raise(PrivateExtensionLayout::create(tag, id, std::move(data))));
}

// Gives the size of the data instead of its bytes, which keeps the text short but means it cannot
// be evaluated. Tag 0xF1, id 7 and three bytes end in "extension_layout_id=7, extension_data=3
// bytes)".
std::string private_repr(const PrivateExtensionLayout& l) {
  return fmt::format("PrivateExtensionLayout(tag=0x{:02X}, extension_layout_id={}, extension_data={} bytes)", l.tag(),
                     l.extension_layout_id(), l.extension_data().size());
}

PyGetSetDef private_properties[] = {
    layout_field<PrivateExtensionLayout,
                 [](const PrivateExtensionLayout& l) { return uint_to_py(l.extension_layout_id()); }>(
        "extension_layout_id", "The private layout's id."),
    layout_field<PrivateExtensionLayout,
                 [](const PrivateExtensionLayout& l) { return bytes_to_py(l.extension_data()); }>(
        "extension_data", "A copy of the private data."),
    {},
};

constexpr Param kUnknownParams[] = {{"tag"}, {"raw_bytes", Presence::NoneIsAbsent}};
constexpr Signature kUnknown{"UnknownLayout", kUnknownParams};

// A tag with a class of its own is refused before the core sees it, naming the
// class to use instead.
void refuse_named_tag(std::uint8_t tag) {
  std::string_view name;
  std::string_view class_name;
  // The private tags are a whole range sharing one class, so they are tested as a range before the
  // lookup of single named tags.
  if (core::is_private_tag(tag)) {
    name = "private extension";
    class_name = layout_class_row(core::LayoutKind::PrivateExtension).class_name();
  } else if (const auto kind = core::named_layout_kind(tag)) {
    name = core::layout_kind_name(*kind);
    class_name = layout_class_row(*kind).class_name();
  } else {
    // A tag that is neither private nor named is what UnknownLayout is for, so it passes without
    // an error.
    return;
  }
  raise(PyExc_ValueError, fmt::format("tag 0x{:02X} is the {} layout, not an unknown one; use velmir.{} instead", tag,
                                      name, class_name));
}

Ref unknown_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  const auto bound = Arguments::bind(kUnknown, args, kwargs);
  const auto tag = bound.convert(0, py_to_int<std::uint8_t>);
  auto payload = bound.convert_optional(1, py_to_byte_vector).value_or(std::vector<std::uint8_t>{});
  // Must precede create(), or the caller would not get the message that names the right class. It
  // follows both conversions, so a raw_bytes value of the wrong type is reported before a named
  // tag.
  refuse_named_tag(tag);
  return wrap_layout(core_value_or_raise(UnknownLayout::create(tag, std::move(payload))));
}

std::string unknown_repr(const UnknownLayout& l) {
  return fmt::format("UnknownLayout(tag=0x{:02X}, raw_bytes={} bytes)", l.tag(), l.payload().size());
}

PyGetSetDef unknown_properties[] = {
    layout_field<UnknownLayout, [](const UnknownLayout& l) { return bytes_to_py(l.payload()); }>(
        "raw_bytes", "A copy of the payload."),
    {},
};

// CPython reads the text before the "--" line of the doc as the call signature, so it has to be
// kept in step with the parameter table. The empty last entry ends the array.
PyType_Slot private_slots[] = {
    {Py_tp_doc, const_cast<char*>("PrivateExtensionLayout(tag, extension_layout_id, extension_data=None)\n--\n\n"
                                  "A layout of the private tag range 0xF0-0xFE with an id and opaque data.")},
    new_slot<&private_new>(),
    repr_slot<PrivateExtensionLayout, &private_repr>(),
    {Py_tp_getset, private_properties},
    {},
};

PyType_Slot unknown_slots[] = {
    {Py_tp_doc, const_cast<char*>("UnknownLayout(tag, raw_bytes=None)\n--\n\n"
                                  "A reserved layout tag this version does not name, kept with its payload so\n"
                                  "that it can be passed on unchanged.")},
    new_slot<&unknown_new>(),
    repr_slot<UnknownLayout, &unknown_repr>(),
    {Py_tp_getset, unknown_properties},
    {},
};

}  // namespace

PyType_Spec private_extension_layout_spec{"velmir.PrivateExtensionLayout", 0, 0,
                                          kConcreteLayoutFlags, private_slots};
PyType_Spec unknown_layout_spec{"velmir.UnknownLayout", 0, 0, kConcreteLayoutFlags, unknown_slots};

}  // namespace velmir::py
