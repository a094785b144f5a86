// The class table and the two conversions between core layouts and layout objects.

#include <algorithm>

#include "exceptions.hpp"
#include "layout/layout_class_support.hpp"
#include "layout/layout_specs.hpp"

namespace velmir::py {

using core::LayoutKind;

// Lookup goes by the kind field in each row, so rows may stand in any order here. The cells below
// use the enum value as index instead, so the two arrays need not line up.
const std::array<LayoutClassRow, core::kLayoutKindCount> kLayoutClasses{{
    {LayoutKind::RowMajor, &row_major_layout_spec},
    {LayoutKind::ColMajor, &col_major_layout_spec},
    {LayoutKind::Strided, &strided_layout_spec},
    {LayoutKind::Tiled, &tiled_layout_spec},
    {LayoutKind::Morton, &morton_layout_spec},
    {LayoutKind::Hilbert, &hilbert_layout_spec},
    {LayoutKind::Coo, &coo_layout_spec},
    {LayoutKind::Csr, &csr_layout_spec},
    {LayoutKind::Csc, &csc_layout_spec},
    {LayoutKind::Csf, &csf_layout_spec},
    {LayoutKind::BlockPaged, &block_paged_layout_spec},
    {LayoutKind::Composite, &composite_layout_spec},
    {LayoutKind::PrivateExtension, &private_extension_layout_spec},
    {LayoutKind::Unknown, &unknown_layout_spec},
}};

namespace {

// One cell for each kind, filled the first time layout_class is asked for it. The enum values must
// run from 0 to kLayoutKindCount - 1, because they index this array directly.
std::array<OnceCell, core::kLayoutKindCount> class_cells;  // indexed by LayoutKind

}  // namespace

const LayoutClassRow& layout_class_row(LayoutKind kind) {
  const auto row = std::find_if(kLayoutClasses.begin(), kLayoutClasses.end(),
                                [kind](const LayoutClassRow& r) { return r.kind == kind; });
  if (row == kLayoutClasses.end()) throw InternalFailure("a layout kind without a class");
  return *row;
}

// The class is made inside the cell's callback, with the common layout base as its single base, so
// is_layout can recognise an instance of any kind with one type check.
PyTypeObject* layout_class(LayoutKind kind) {
  OnceCell& cell = class_cells[static_cast<std::size_t>(kind)];
  return reinterpret_cast<PyTypeObject*>(cell.get([kind] {
    Ref bases = checked(PyTuple_Pack(1, reinterpret_cast<PyObject*>(layout_base_class())));
    return checked(PyType_FromSpecWithBases(layout_class_row(kind).spec, bases.get()));
  }));
}

// The allocated object has raw storage where its descriptor belongs, so the value is
// move-constructed there with placement new. Nothing that can fail may come between the allocation
// and that construction: releasing the object early would run its dealloc over a descriptor that
// was never constructed.
Ref wrap_layout(core::LayoutDescriptor&& value) {
  PyTypeObject* cls = layout_class(value.kind());
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(cls, Py_tp_alloc));
  Ref object = checked(alloc(cls, 0));
  new (&reinterpret_cast<LayoutInstance*>(object.get())->value) core::LayoutDescriptor(std::move(value));
  return object;
}

bool is_layout(PyObject* object) { return PyObject_TypeCheck(object, layout_base_class()) != 0; }

Ref layout_to_py(const core::LayoutDescriptor& layout) {
  // Copied before the object exists, so that a failed copy leaves nothing half-made.
  core::LayoutDescriptor copy = layout;
  return wrap_layout(std::move(copy));
}

// The result is returned by value, so the caller's descriptor does not depend on the Python object
// staying alive.
core::LayoutDescriptor extract_layout(PyObject* object) {
  if (!is_layout(object)) {
    raise(PyExc_TypeError,
          fmt::format("layout must be a velmir.Layout instance (e.g. velmir.CsrLayout(nnz=4)), got {}",
                      type_name(object)));
  }
  return layout_of(object);
}

void raise_layout_error(const core::Error& error) {
  raise(ExceptionClass::InvalidDescriptorError, error.display());
}

void raise_variant_mismatch(std::string_view class_name, const core::LayoutDescriptor& layout) {
  raise(ExceptionClass::InvalidDescriptorError, fmt::format("{} wraps a {} descriptor", class_name, layout.name()));
}

}  // namespace velmir::py
