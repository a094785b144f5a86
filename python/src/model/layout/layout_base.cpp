// The base class Layout: what every layout object inherits (the common
// properties, validate_against_shape, hashing, equality and the base repr).

#include "binding/args.hpp"
#include "binding/exceptions.hpp"
#include "binding/shape_argument.hpp"
#include "model/layout/layout_class_support.hpp"
#include "velmir/core/layout_hash.hpp"
#include "velmir/core/layout_traits.hpp"

namespace velmir::py {
namespace {

// Has to agree with layout_richcompare: layouts that compare equal need equal hashes, or dict and
// set lookups miss them. CPython reads -1 from this slot as a raised error, so the core's number
// is not returned directly.
Py_hash_t hash_of_layout(PyObject* self) {
  return hash_result(static_cast<std::int64_t>(core::layout_hash(layout_of(self))));
}

// Equal only to a layout holding an equal value; any other object is unequal
// (False, never NotImplemented). Ordering is left to the interpreter to refuse.
Ref layout_richcompare(PyObject* self, PyObject* other, int op) {
  switch (op) {
    case Py_EQ:
      // is_layout must stay on the left, since layout_of may only be used on a Layout instance and
      // && skips it for any other object.
      return bool_to_py(is_layout(other) && layout_of(self) == layout_of(other));
    case Py_NE: {
      // Inequality is the negation of the == result, so the two cannot disagree. PyObject_IsTrue
      // returns -1 on failure, which is checked before the value is read as a truth.
      Ref equal = checked(PyObject_RichCompare(self, other, Py_EQ));
      const int truth = PyObject_IsTrue(equal.get());
      checked(truth);
      return bool_to_py(truth == 0);
    }
    default:
      return Ref::borrow(Py_NotImplemented);
  }
}

// Serves the classes that set no repr of their own. The tag is padded to two hex digits, so 10
// prints as 0x0A.
Ref base_repr(PyObject* self) {
  const core::LayoutDescriptor& layout = layout_of(self);
  return str_to_py(fmt::format("Layout(tag=0x{:02X}, name='{}')", layout.tag(), layout.name()));
}

// Needs no variant guard, unlike read_layout_field, because these getters take the whole
// descriptor and not one payload.
template <Ref (*get)(const core::LayoutDescriptor&)>
Ref read_common(PyObject* self, void*) {
  return get(layout_of(self));
}

// The null setter makes the property read-only: assigning to it raises AttributeError.
template <Ref (*get)(const core::LayoutDescriptor&)>
constexpr PyGetSetDef common_property(const char* name, const char* doc) {
  return {name, entry<&read_common<get>>, nullptr, doc, nullptr};
}

// The test asks whether a count exists, not whether it is nonzero, so a layout with 0 buffers
// gives 0 and not None.
Ref buffer_count_to_py(const core::LayoutDescriptor& layout) {
  const auto count = core::layout_buffer_count(layout);
  return count ? uint_to_py(*count) : none();
}

PyGetSetDef layout_properties[] = {
    common_property<[](const core::LayoutDescriptor& l) { return int_to_py(l.tag()); }>(
        "tag", "The wire tag; a private or unknown layout gives its own."),
    common_property<[](const core::LayoutDescriptor& l) { return str_to_py(l.name()); }>(
        "name", "The layout's name, such as \"csr\"; \"extension\" for private and unknown layouts."),
    common_property<buffer_count_to_py>(
        "buffer_count", "How many buffers a tensor of this layout carries; None for private and unknown layouts."),
    common_property<[](const core::LayoutDescriptor& l) { return bool_to_py(core::is_dense_layout(l.kind())); }>(
        "is_dense", "True for the dense element orders."),
    common_property<[](const core::LayoutDescriptor& l) { return bool_to_py(core::is_virtual_layout(l.kind())); }>(
        "is_virtual", "True for a composite head, which owns no buffers."),
    {},
};

constexpr Param kValidateParams[] = {{"shape"}};
constexpr Signature kValidate{"validate_against_shape", kValidateParams};

// The shape is converted and parsed before the layout is consulted, so a malformed shape is
// reported as such and not as a mismatch. A mismatch carries the layout's name and the core's own
// reason; success returns None.
Ref validate_against_shape(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kValidate, args, nargs, kwnames);
  const std::vector<std::uint64_t> dims = parse_shape(bound.convert(0, py_to_shape_items));
  const core::LayoutDescriptor& layout = layout_of(self);
  if (const auto valid = layout.validate_against_shape(dims); !valid) {
    raise(ExceptionClass::InvalidDescriptorError,
          fmt::format("layout '{}' cannot describe this shape: {}", layout.name(), valid.error().display()));
  }
  return none();
}

PyMethodDef layout_methods[] = {
    {"validate_against_shape", fastcall<&validate_against_shape>(), kFastcall,
     "validate_against_shape(shape)\n--\n\n"
     "Raises InvalidDescriptorError unless the layout can describe a tensor of this shape\n"
     "(a sequence of int or None, None being a dynamic dimension)."},
    {},
};

// CPython passes tp_hash and tp_richcompare down together, and only to a subclass that defines
// neither. A concrete class that set one of them would lose the other.
PyType_Slot layout_slots[] = {
    {Py_tp_doc, const_cast<char*>("How a tensor's elements are arranged in its buffers. The base class of the\n"
                                  "fourteen layout classes; it cannot be instantiated itself.")},
    {Py_tp_hash, reinterpret_cast<void*>(entry<&hash_of_layout>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(entry<&layout_richcompare>)},
    {Py_tp_repr, reinterpret_cast<void*>(entry<&base_repr>)},
    {Py_tp_getset, layout_properties},
    {Py_tp_methods, layout_methods},
    {},
};

// Subclassable (isinstance tests), never instantiated: its subclasses made in
// Python inherit the missing constructor.
PyType_Spec layout_spec{"velmir.Layout", 0, 0, kSubclassableBase, layout_slots};

}  // namespace

// Every row of layout_classes refers to this object as its base. C++ does not fix the order in
// which globals of different sources are constructed, so the constructor of a row must not count
// on this one being built already.
LayoutClass layout_base(layout_spec);

}  // namespace velmir::py
