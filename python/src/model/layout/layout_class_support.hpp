#pragma once
// What the layout class sources share: the class table, the variant guard,
// and the property, repr and constructor helpers.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "binding/convert.hpp"
#include "binding/error_mapping.hpp"
#include "binding/type.hpp"
#include "model/layout/layout_object.hpp"

namespace velmir::py {

using LayoutClass = ValueClass<core::LayoutDescriptor>;

// The base class Layout; every concrete class derives from it.
extern LayoutClass layout_base;

// One row per concrete class: its variant, its specification and the class.
struct LayoutClassRow {
  LayoutClassRow(core::LayoutKind kind, PyType_Spec& spec) : kind(kind), spec(&spec), cls(spec, layout_base) {}

  std::string_view class_name() const { return std::string_view(spec->name).substr(sizeof("velmir.") - 1); }

  core::LayoutKind kind;
  PyType_Spec* spec;  // named "velmir.{class}"
  LayoutClass cls;
};

// The class table, in registration order.
extern std::array<LayoutClassRow, core::kLayoutKindCount> layout_classes;

const LayoutClassRow& layout_class_row(core::LayoutKind kind);

// The class of a variant. Its class object is made on first use.
LayoutClass& layout_class(core::LayoutKind kind);

// Flags of the fourteen classes: final, with fixed attributes, so that `__class__`
// cannot move an object into a sibling class.
inline constexpr unsigned long kConcreteLayoutFlags = kFinalImmutable;

// The value of an object known to be a Layout instance.
inline const core::LayoutDescriptor& layout_of(PyObject* object) { return LayoutClass::value(object); }

// A new object of the variant's class holding `value`.
Ref wrap_layout(core::LayoutDescriptor&& value);

// InvalidDescriptorError "{class} wraps a {name} descriptor".
[[noreturn]] void raise_variant_mismatch(std::string_view class_name, const core::LayoutDescriptor& layout);

// Binds a call of a constructor without parameters: any argument is refused.
void bind_no_arguments(const char* function, PyObject* args, PyObject* kwargs);

template <class Payload, std::size_t I = 0>
constexpr core::LayoutKind kind_of() {
  using Variant = core::LayoutDescriptor::Variant;
  if constexpr (std::is_same_v<std::variant_alternative_t<I, Variant>, Payload>) {
    return static_cast<core::LayoutKind>(I);
  } else {
    return kind_of<Payload, I + 1>();
  }
}

// Variant guard: the payload of `self` when it holds its class's variant.
template <class Payload>
const Payload& guarded(PyObject* self) {
  const core::LayoutDescriptor& layout = layout_of(self);
  if (const Payload* payload = layout.get_if<Payload>()) return *payload;
  raise_variant_mismatch(layout_class_row(kind_of<Payload>()).class_name(), layout);
}

template <class Payload, Ref (*get)(const Payload&)>
Ref read_layout_field(PyObject* self, void*) {
  return get(guarded<Payload>(self));
}

// A read-only property of a concrete class, behind the variant guard.
template <class Payload, Ref (*get)(const Payload&)>
constexpr PyGetSetDef layout_field(const char* name, const char* doc) {
  return {name, entry<&read_layout_field<Payload, get>>, nullptr, doc, nullptr};
}

template <class Payload, std::string (*text)(const Payload&)>
Ref layout_repr(PyObject* self) {
  return str_to_py(text(guarded<Payload>(self)));
}

// The tp_repr slot of a concrete class.
template <class Payload, std::string (*text)(const Payload&)>
PyType_Slot repr_slot() {
  return {Py_tp_repr, reinterpret_cast<void*>(entry<&layout_repr<Payload, text>>)};
}

// The tp_new slot of a concrete class.
template <Ref (*construct)(PyTypeObject*, PyObject*, PyObject*)>
PyType_Slot new_slot() {
  return {Py_tp_new, reinterpret_cast<void*>(entry<construct>)};
}

// Values as the interpreter prints a tuple of ints: "()", "(4,)", "(4, 1)".
template <class T>
std::string tuple_text(std::span<const T> values) {
  if (values.size() == 1) return fmt::format("({},)", values[0]);
  return fmt::format("({})", fmt::join(values, ", "));
}

// A new tuple of Python ints.
template <class T>
Ref tuple_to_py(std::span<const T> values) {
  Ref tuple = checked(PyTuple_New(static_cast<Py_ssize_t>(values.size())));
  for (std::size_t i = 0; i < values.size(); ++i) {
    Ref item = std::is_signed_v<T> ? int_to_py(static_cast<std::int64_t>(values[i]))
                                   : uint_to_py(static_cast<std::uint64_t>(values[i]));
    checked(PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), item.release()));
  }
  return tuple;
}

inline Ref none() { return Ref::borrow(Py_None); }

// The byte-string properties: a new bytes object holding a copy.
inline Ref bytes_to_py(std::span<const std::uint8_t> data) {
  return checked(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data.data()),
                                           static_cast<Py_ssize_t>(data.size())));
}

}  // namespace velmir::py
