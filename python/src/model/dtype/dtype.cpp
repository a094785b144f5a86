#include "model/dtype/dtype.hpp"

#include <fmt/format.h>

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/exceptions.hpp"
#include "binding/module.hpp"
#include "model/dtype/dtype_traits.hpp"
#include "velmir/core/packed_size.hpp"

namespace velmir::py {
namespace {

using core::ElementType;

constexpr char kOrderingRefused[] = "Dtype does not support ordering";

bool same_type(const ElementType& a, const ElementType& b) { return a == b; }
std::int64_t tag_hash(const ElementType& type) { return type.tag(); }

Ref dtype_repr(PyObject* self) { return str_to_py(dtype_expr(dtype_class.value(self))); }
Ref dtype_str(PyObject* self) { return str_to_py(element_type_name(dtype_class.value(self))); }

ElementType named_type(std::size_t index) { return ElementType::named(static_cast<ElementType::Kind>(index)); }

// The 26 shared objects, indexed by element-type index; filled by the first registration.
OnceCell shared_dtypes;

Ref make_shared_dtypes() {
  Ref table = checked(PyTuple_New(ElementType::kNamedCount));
  for (std::size_t i = 0; i < ElementType::kNamedCount; ++i) {
    checked(PyTuple_SetItem(table.get(), static_cast<Py_ssize_t>(i), dtype_to_py(named_type(i)).release()));
  }
  return table;
}

constexpr Param kFromTagParams[] = {{"tag"}};
constexpr Signature kFromTag{"Dtype.from_tag", kFromTagParams};

Ref from_tag(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kFromTag, args, nargs, kwnames);
  const auto tag = bound.convert(0, py_to_int<std::uint8_t>);
  const core::Result<ElementType> type = ElementType::from_tag(tag);
  if (!type) raise(ExceptionClass::InvalidDescriptorError, "invalid element type: " + type.error().display());
  return shared_dtype(*type);
}

constexpr Param kFromNameParams[] = {{"name"}};
constexpr Signature kFromName{"Dtype.from_name", kFromNameParams};

Ref from_name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kFromName, args, nargs, kwnames);
  const std::string_view name = bound.convert(0, py_to_str);
  for (std::size_t i = 0; i < ElementType::kNamedCount; ++i) {
    if (element_type_name(named_type(i)) == name) return shared_dtype(named_type(i));
  }
  raise(ExceptionClass::InvalidDescriptorError, fmt::format("unknown element type name: '{}'", name));
}

constexpr Param kBufferSizeParams[] = {{"dtype"}, {"count"}};
constexpr Signature kBufferSize{"buffer_size_bytes", kBufferSizeParams};

Ref buffer_size_bytes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kBufferSize, args, nargs, kwnames);
  const ElementType type = bound.convert(0, py_to_element_type);
  const auto count = bound.convert(1, py_to_int<std::uint64_t>);
  if (type.is_extension()) {
    raise(ExceptionClass::InvalidDescriptorError,
          "an extension type's width lives in its ExtensionType section, not its dtype: "
          "use velmir.ExtensionType(...).buffer_size_bytes(count)");
  }
  const std::optional<std::uint64_t> bytes = core::packed_byte_size(type, count);
  if (!bytes) {
    raise(PyExc_OverflowError,
          fmt::format("{} elements of {} take more than 2**64 - 1 bytes", count, element_type_name(type)));
  }
  return uint_to_py(*bytes);
}

template <Ref (*get)(const ElementType&)>
constexpr PyGetSetDef dtype_property(const char* name, const char* doc) {
  return property<ElementType, dtype_class, get>(name, doc);
}

template <bool DtypeTraits::*flag>
Ref traits_flag(const ElementType& type) {
  return bool_to_py(dtype_traits(type).*flag);
}

PyGetSetDef dtype_properties[] = {
    dtype_property<[](const ElementType& t) { return str_to_py(element_type_name(t)); }>(
        "name", "The canonical lower-case name, \"extension\" for a private type."),
    dtype_property<[](const ElementType& t) { return int_to_py(t.tag()); }>("tag", "The wire tag."),
    dtype_property<[](const ElementType& t) { return int_to_py(t.bit_width()); }>(
        "bit_width", "Bits per element; 0 for an extension type."),
    dtype_property<[](const ElementType& t) { return int_to_py(dtype_traits(t).element_alignment); }>(
        "element_alignment", "The alignment of one element in bytes."),
    dtype_property<traits_flag<&DtypeTraits::is_float>>("is_float", "A floating-point or complex type."),
    dtype_property<traits_flag<&DtypeTraits::is_signed>>("is_signed", "The type can hold negative values."),
    dtype_property<traits_flag<&DtypeTraits::is_integer>>("is_integer", "A signed or unsigned integer type."),
    dtype_property<[](const ElementType& t) { return bool_to_py(is_sub_byte(t)); }>(
        "is_sub_byte", "Fewer than 8 bits per element."),
    dtype_property<[](const ElementType& t) { return int_to_py(dtype_tier(t)); }>(
        "tier", "1 for the types published on the velmir module, 2 for those only in velmir.dtype."),
    dtype_property<[](const ElementType& t) { return bool_to_py(dtype_tier(t) == 1); }>(
        "is_array_api", "True exactly when tier is 1."),
    {},
};

PyMethodDef dtype_methods[] = {
    {"from_tag", fastcall<&from_tag>(), METH_CLASS | kFastcall,
     "from_tag(tag)\n--\n\nThe element type of a wire tag (an int 0 to 255)."},
    {"from_name", fastcall<&from_name>(), METH_CLASS | kFastcall,
     "from_name(name)\n--\n\nThe element type of a canonical name such as \"float32\"."},
    {},
};

PyMethodDef buffer_size_bytes_def{
    "buffer_size_bytes", fastcall<&buffer_size_bytes>(), kFastcall,
    "buffer_size_bytes(dtype, count)\n--\n\nThe bytes that count packed elements of dtype occupy."};

PyType_Slot dtype_slots[] = {
    {Py_tp_doc, const_cast<char*>("An element type of the Velmir format. Compare with ==; obtain one from the\n"
                                  "velmir module, velmir.dtype, Dtype.from_tag or Dtype.from_name.")},
    {Py_tp_repr, reinterpret_cast<void*>(entry<&dtype_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(entry<&dtype_str>)},
    {Py_tp_hash, reinterpret_cast<void*>(entry<&hash_of_value<ElementType, dtype_class, &tag_hash>>)},
    {Py_tp_richcompare,
     reinterpret_cast<void*>(entry<&richcompare_refusing_order<ElementType, dtype_class, &same_type, kOrderingRefused>>)},
    {Py_tp_getset, dtype_properties},
    {Py_tp_methods, dtype_methods},
    {},
};

PyType_Spec dtype_spec{"velmir.Dtype", 0, 0, kFinalImmutableNoConstructor, dtype_slots};

}  // namespace

ValueClass<ElementType> dtype_class(dtype_spec);

Ref shared_dtype(ElementType type) {
  PyObject* table = shared_dtypes.peek();
  if (table == nullptr || type.is_extension()) return dtype_to_py(type);
  return Ref::borrow(PyTuple_GetItem(table, type.index()));
}

void register_dtypes(PyObject* module) {
  add_public(module, "Dtype", dtype_class.type_object());
  add_function(module, buffer_size_bytes_def);
  Ref submodule = new_submodule("dtype");
  // A later run (the module imported again) publishes the first run's objects, so
  // that Dtype.from_tag and the module attributes stay the same objects.
  PyObject* table = shared_dtypes.get(make_shared_dtypes);
  for (std::size_t i = 0; i < ElementType::kNamedCount; ++i) {
    const ElementType type = named_type(i);
    PyObject* shared = PyTuple_GetItem(table, static_cast<Py_ssize_t>(i));
    const std::string_view name = element_type_name(type);
    add_public(submodule.get(), name, shared);
    if (dtype_tier(type) == 1) add_public(module, name, shared);
  }
  publish_submodule(module, submodule.get(), "velmir.dtype");
}

}  // namespace velmir::py
