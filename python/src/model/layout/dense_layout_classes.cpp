// RowMajorLayout, ColMajorLayout, StridedLayout, MortonLayout and HilbertLayout.

#include "binding/args.hpp"
#include "model/layout/layout_arguments.hpp"
#include "model/layout/layout_class_support.hpp"
#include "model/layout/layout_specs.hpp"

namespace velmir::py {
namespace {

using core::ColMajorLayout;
using core::HilbertLayout;
using core::MortonLayout;
using core::RowMajorLayout;
using core::StridedLayout;

// The type argument goes unused: the class is final, and wrap_layout picks the class from the
// variant of the value it is given.
Ref row_major_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  bind_no_arguments("RowMajorLayout", args, kwargs);
  return wrap_layout(RowMajorLayout{});
}

Ref col_major_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  bind_no_arguments("ColMajorLayout", args, kwargs);
  return wrap_layout(ColMajorLayout{});
}

// There is no payload to print, but the repr slot still passes through the variant guard before it
// calls these two.
std::string row_major_repr(const RowMajorLayout&) { return "RowMajorLayout()"; }
std::string col_major_repr(const ColMajorLayout&) { return "ColMajorLayout()"; }

constexpr Param kStridedParams[] = {{"strides"}};
constexpr Signature kStrided{"StridedLayout", kStridedParams};

// Strides are signed 64-bit, so zero and negative ones are accepted, and a str is refused even
// though it is a sequence. StridedLayout is filled in directly, without a create step that could
// fail as for Morton and Hilbert, and the number of strides is not compared with any shape here.
Ref strided_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  const auto bound = Arguments::bind(kStrided, args, kwargs);
  return wrap_layout(StridedLayout{bound.convert(0, py_to_ints<std::int64_t>)});
}

// A single stride keeps the trailing comma of a Python tuple: one stride of 4 prints as
// StridedLayout(strides=(4,)), and two print as StridedLayout(strides=(4, 1)).
std::string strided_repr(const StridedLayout& l) {
  return fmt::format("StridedLayout(strides={})", tuple_text(std::span(l.strides)));
}

// Each read builds a new tuple, so nothing Python does with the result reaches the stored strides.
// The explicit std::span is needed because tuple_to_py deduces its element type from a span and
// would not match the container itself.
PyGetSetDef strided_properties[] = {
    layout_field<StridedLayout, [](const StridedLayout& l) { return tuple_to_py(std::span(l.strides)); }>(
        "strides", "One signed stride per dimension, in elements."),
    {},
};

constexpr Param kMortonParams[] = {{"morton_bits"}};
constexpr Signature kMorton{"MortonLayout", kMortonParams};

// MortonLayout::create may refuse the bits. core_value_or_raise turns that refusal into a Python
// exception before wrap_layout runs, so no object is ever made around a rejected value.
Ref morton_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  const auto bound = Arguments::bind(kMorton, args, kwargs);
  return wrap_layout(core_value_or_raise(MortonLayout::create(bound.convert(0, py_to_ints<std::uint32_t>))));
}

std::string morton_repr(const MortonLayout& l) {
  return fmt::format("MortonLayout(morton_bits={})", tuple_text(l.morton_bits()));
}

PyGetSetDef morton_properties[] = {
    layout_field<MortonLayout, [](const MortonLayout& l) { return tuple_to_py(l.morton_bits()); }>(
        "morton_bits", "The number of curve bits per dimension."),
    {},
};

// hilbert_new reads these by position, 0 for the order and 1 for the rank.
constexpr Param kHilbertParams[] = {{"hilbert_order"}, {"hilbert_rank"}};
constexpr Signature kHilbert{"HilbertLayout", kHilbertParams};

// Order and rank have the same C++ type, so swapping them here or in the call of create would
// still compile. Both are converted first because create judges them together.
Ref hilbert_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  const auto bound = Arguments::bind(kHilbert, args, kwargs);
  const auto order = bound.convert(0, py_to_int<std::uint32_t>);
  const auto rank = bound.convert(1, py_to_int<std::uint32_t>);
  return wrap_layout(core_value_or_raise(HilbertLayout::create(order, rank)));
}

std::string hilbert_repr(const HilbertLayout& l) {
  return fmt::format("HilbertLayout(hilbert_order={}, hilbert_rank={})", l.hilbert_order(), l.hilbert_rank());
}

// With hilbert_order=3 each dimension spans 8 positions, so a curve of hilbert_rank=2 runs through
// 8 * 8 = 64 elements.
PyGetSetDef hilbert_properties[] = {
    layout_field<HilbertLayout, [](const HilbertLayout& l) { return uint_to_py(l.hilbert_order()); }>(
        "hilbert_order", "Each dimension spans 2 ** hilbert_order."),
    layout_field<HilbertLayout, [](const HilbertLayout& l) { return uint_to_py(l.hilbert_rank()); }>(
        "hilbert_rank", "The number of dimensions the curve fills."),
    {},
};

// Without a Py_tp_getset slot the class offers just the properties it inherits from Layout. The
// empty slot at the end is what stops CPython's scan of the array.
PyType_Slot row_major_slots[] = {
    {Py_tp_doc, const_cast<char*>("RowMajorLayout()\n--\n\nElements in row-major (C) order.")},
    new_slot<&row_major_new>(),
    repr_slot<RowMajorLayout, &row_major_repr>(),
    {},
};

PyType_Slot col_major_slots[] = {
    {Py_tp_doc, const_cast<char*>("ColMajorLayout()\n--\n\nElements in column-major (Fortran) order.")},
    new_slot<&col_major_new>(),
    repr_slot<ColMajorLayout, &col_major_repr>(),
    {},
};

// Only construction, repr and the class's own property are set here. Hashing, equality and
// validate_against_shape come from Layout.
PyType_Slot strided_slots[] = {
    {Py_tp_doc, const_cast<char*>("StridedLayout(strides)\n--\n\nElements at one signed stride per dimension.")},
    new_slot<&strided_new>(),
    repr_slot<StridedLayout, &strided_repr>(),
    {Py_tp_getset, strided_properties},
    {},
};

PyType_Slot morton_slots[] = {
    {Py_tp_doc, const_cast<char*>("MortonLayout(morton_bits)\n--\n\n"
                                  "Elements along a Morton (Z-order) curve with a number of bits per dimension.")},
    new_slot<&morton_new>(),
    repr_slot<MortonLayout, &morton_repr>(),
    {Py_tp_getset, morton_properties},
    {},
};

PyType_Slot hilbert_slots[] = {
    {Py_tp_doc, const_cast<char*>("HilbertLayout(hilbert_order, hilbert_rank)\n--\n\n"
                                  "Elements along a Hilbert curve; every dimension spans 2 ** hilbert_order.")},
    new_slot<&hilbert_new>(),
    repr_slot<HilbertLayout, &hilbert_repr>(),
    {Py_tp_getset, hilbert_properties},
    {},
};

}  // namespace

// Each name must begin with "velmir.", because LayoutClassRow::class_name cuts off that many
// characters without checking them: "velmir.RowMajorLayout" is registered as "RowMajorLayout".
PyType_Spec row_major_layout_spec{"velmir.RowMajorLayout", 0, 0, kConcreteLayoutFlags, row_major_slots};
PyType_Spec col_major_layout_spec{"velmir.ColMajorLayout", 0, 0, kConcreteLayoutFlags, col_major_slots};
PyType_Spec strided_layout_spec{"velmir.StridedLayout", 0, 0, kConcreteLayoutFlags, strided_slots};
PyType_Spec morton_layout_spec{"velmir.MortonLayout", 0, 0, kConcreteLayoutFlags, morton_slots};
PyType_Spec hilbert_layout_spec{"velmir.HilbertLayout", 0, 0, kConcreteLayoutFlags, hilbert_slots};

}  // namespace velmir::py
