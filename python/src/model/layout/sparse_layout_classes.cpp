// CooLayout, CsrLayout, CscLayout and CsfLayout. Their fields are stored as
// given; only a shape check relates them to a tensor.

#include "binding/args.hpp"
#include "model/layout/layout_arguments.hpp"
#include "model/layout/layout_class_support.hpp"
#include "model/layout/layout_specs.hpp"

namespace velmir::py {
namespace {

using core::CooLayout;
using core::CscLayout;
using core::CsfLayout;
using core::CsrLayout;

constexpr Param kCooParams[] = {{"nnz"}, {"is_sorted", Presence::Optional}};
constexpr Signature kCoo{"CooLayout", kCooParams};

// Builds the struct directly, with no create() and no core check in between. The braces fill
// members by position, so they depend on the order in which CooLayout declares nnz and is_sorted.
Ref coo_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  const auto bound = Arguments::bind(kCoo, args, kwargs);
  const auto nnz = bound.convert(0, py_to_int<std::uint64_t>);
  // CooLayout(5) therefore claims no order. The flag is the caller's statement: no coordinates are
  // at hand here to compare it with.
  const bool is_sorted = bound.convert_optional(1, py_to_bool).value_or(false);
  return wrap_layout(CooLayout{nnz, is_sorted});
}

std::string coo_repr(const CooLayout& l) {
  // fmt would print a bool as "true" or "false"; the explicit words give Python's spelling, as in
  // "CooLayout(nnz=5, is_sorted=False)".
  return fmt::format("CooLayout(nnz={}, is_sorted={})", l.nnz, l.is_sorted ? "True" : "False");
}

// One table serves both compressed matrix classes, since they take the same single argument; their
// signatures differ only in the class name.
constexpr Param kNnzParams[] = {{"nnz"}};
constexpr Signature kCsr{"CsrLayout", kNnzParams};
constexpr Signature kCsc{"CscLayout", kNnzParams};

Ref csr_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  const auto bound = Arguments::bind(kCsr, args, kwargs);
  return wrap_layout(CsrLayout{bound.convert(0, py_to_int<std::uint64_t>)});
}

// Same steps as csr_new. The struct type given to wrap_layout is all that tells columns from rows,
// because both carry just nnz.
Ref csc_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  const auto bound = Arguments::bind(kCsc, args, kwargs);
  return wrap_layout(CscLayout{bound.convert(0, py_to_int<std::uint64_t>)});
}

std::string csr_repr(const CsrLayout& l) { return fmt::format("CsrLayout(nnz={})", l.nnz); }
std::string csc_repr(const CscLayout& l) { return fmt::format("CscLayout(nnz={})", l.nnz); }

constexpr Param kCsfParams[] = {{"nnz"}, {"mode_order"}};
constexpr Signature kCsf{"CsfLayout", kCsfParams};

// mode_order is copied into the layout's own vector, so a list changed later by the caller does
// not affect it. Its entries are not compared with each other here: (2, 0, 1) puts dimension 2 at
// the first level, and a repeated dimension such as (0, 0) is not refused at this point either.
Ref csf_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  const auto bound = Arguments::bind(kCsf, args, kwargs);
  const auto nnz = bound.convert(0, py_to_int<std::uint64_t>);
  return wrap_layout(CsfLayout{nnz, bound.convert(1, py_to_ints<std::uint32_t>)});
}

std::string csf_repr(const CsfLayout& l) {
  return fmt::format("CsfLayout(nnz={}, mode_order={})", l.nnz, tuple_text(std::span(l.mode_order)));
}

// Shared by the nnz property of all four classes. It is a namespace-scope array because CPython
// keeps the pointer from the property entry instead of copying the text.
constexpr char kNnzDoc[] = "The number of stored (non-zero) entries.";

// Each getter is a captureless lambda passed as a template argument, which lets layout_field
// produce an entry without any closure data. CPython refers to these entries for as long as the
// type lives, so the array needs static storage, and the empty entry marks its end.
PyGetSetDef coo_properties[] = {
    layout_field<CooLayout, [](const CooLayout& l) { return uint_to_py(l.nnz); }>("nnz", kNnzDoc),
    layout_field<CooLayout, [](const CooLayout& l) { return bool_to_py(l.is_sorted); }>(
        "is_sorted", "True when the coordinates are in lexicographic order."),
    {},
};

PyGetSetDef csr_properties[] = {
    layout_field<CsrLayout, [](const CsrLayout& l) { return uint_to_py(l.nnz); }>("nnz", kNnzDoc),
    {},
};

PyGetSetDef csc_properties[] = {
    layout_field<CscLayout, [](const CscLayout& l) { return uint_to_py(l.nnz); }>("nnz", kNnzDoc),
    {},
};

// mode_order is handed out as a tuple, so Python code cannot alter the layout through the returned
// value.
PyGetSetDef csf_properties[] = {
    layout_field<CsfLayout, [](const CsfLayout& l) { return uint_to_py(l.nnz); }>("nnz", kNnzDoc),
    layout_field<CsfLayout, [](const CsfLayout& l) { return tuple_to_py(std::span(l.mode_order)); }>(
        "mode_order", "The dimension stored at each level of the fiber tree."),
    {},
};

PyType_Slot coo_slots[] = {
    {Py_tp_doc, const_cast<char*>("CooLayout(nnz, is_sorted=False)\n--\n\n"
                                  "Sparse coordinates: one index per dimension for each stored value.")},
    new_slot<&coo_new>(),
    repr_slot<CooLayout, &coo_repr>(),
    {Py_tp_getset, coo_properties},
    {},
};

PyType_Slot csr_slots[] = {
    {Py_tp_doc, const_cast<char*>("CsrLayout(nnz)\n--\n\nCompressed sparse rows of a matrix.")},
    new_slot<&csr_new>(),
    repr_slot<CsrLayout, &csr_repr>(),
    {Py_tp_getset, csr_properties},
    {},
};

PyType_Slot csc_slots[] = {
    {Py_tp_doc, const_cast<char*>("CscLayout(nnz)\n--\n\nCompressed sparse columns of a matrix.")},
    new_slot<&csc_new>(),
    repr_slot<CscLayout, &csc_repr>(),
    {Py_tp_getset, csc_properties},
    {},
};

PyType_Slot csf_slots[] = {
    {Py_tp_doc, const_cast<char*>("CsfLayout(nnz, mode_order)\n--\n\n"
                                  "Compressed sparse fibers: a tree of levels, one per dimension, in mode_order.")},
    new_slot<&csf_new>(),
    repr_slot<CsfLayout, &csf_repr>(),
    {Py_tp_getset, csf_properties},
    {},
};

}  // namespace

// The specs sit outside the unnamed namespace so that other sources can link to them, while the
// slots and functions they point to stay private. CPython splits the name at its last dot into the
// module "velmir" and the class name.
PyType_Spec coo_layout_spec{"velmir.CooLayout", 0, 0, kConcreteLayoutFlags, coo_slots};
PyType_Spec csr_layout_spec{"velmir.CsrLayout", 0, 0, kConcreteLayoutFlags, csr_slots};
PyType_Spec csc_layout_spec{"velmir.CscLayout", 0, 0, kConcreteLayoutFlags, csc_slots};
PyType_Spec csf_layout_spec{"velmir.CsfLayout", 0, 0, kConcreteLayoutFlags, csf_slots};

}  // namespace velmir::py
