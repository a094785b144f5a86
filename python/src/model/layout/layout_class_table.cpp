// The class table and the two conversions between core layouts and layout objects.

#include <algorithm>

#include "binding/args.hpp"

#include "model/layout/layout_class_support.hpp"
#include "model/layout/layout_specs.hpp"

namespace velmir::py {

using core::LayoutKind;

// The array has exactly one slot per kind, and LayoutClassRow has no default constructor, so
// leaving out a row fails to compile. A repeated kind would compile, but row_of would find only
// the first of the two.
std::array<LayoutClassRow, core::kLayoutKindCount> layout_classes{{
    {LayoutKind::RowMajor, row_major_layout_spec},
    {LayoutKind::ColMajor, col_major_layout_spec},
    {LayoutKind::Strided, strided_layout_spec},
    {LayoutKind::Tiled, tiled_layout_spec},
    {LayoutKind::Morton, morton_layout_spec},
    {LayoutKind::Hilbert, hilbert_layout_spec},
    {LayoutKind::Coo, coo_layout_spec},
    {LayoutKind::Csr, csr_layout_spec},
    {LayoutKind::Csc, csc_layout_spec},
    {LayoutKind::Csf, csf_layout_spec},
    {LayoutKind::BlockPaged, block_paged_layout_spec},
    {LayoutKind::Composite, composite_layout_spec},
    {LayoutKind::PrivateExtension, private_extension_layout_spec},
    {LayoutKind::Unknown, unknown_layout_spec},
}};

namespace {

// Searches by kind instead of indexing by its number, so reordering the table changes the
// registration order and nothing else.
LayoutClassRow& row_of(LayoutKind kind) {
  const auto row = std::find_if(layout_classes.begin(), layout_classes.end(),
                                [kind](const LayoutClassRow& r) { return r.kind == kind; });
  if (row == layout_classes.end()) throw InternalFailure("a layout kind without a class");
  return *row;
}

}  // namespace

const LayoutClassRow& layout_class_row(LayoutKind kind) { return row_of(kind); }

LayoutClass& layout_class(LayoutKind kind) { return row_of(kind).cls; }

// The class is chosen from value.kind() before create receives the value, so the kind is read
// while the value is still intact.
Ref wrap_layout(core::LayoutDescriptor&& value) { return layout_class(value.kind()).create(std::move(value)); }

bool is_layout(PyObject* object) { return layout_base.is_instance(object); }

Ref layout_to_py(const core::LayoutDescriptor& layout) { return layout_class(layout.kind()).create(layout); }

core::LayoutDescriptor extract_layout(PyObject* object) {
  if (!is_layout(object)) {
    raise(PyExc_TypeError,
          fmt::format("layout must be a velmir.Layout instance (e.g. velmir.CsrLayout(nnz=4)), got {}",
                      type_name(object)));
  }
  return layout_of(object);
}

// Reached from guarded when the object's class and its descriptor disagree, for example
// "MortonLayout wraps a csr descriptor".
void raise_variant_mismatch(std::string_view class_name, const core::LayoutDescriptor& layout) {
  raise(ExceptionClass::InvalidDescriptorError, fmt::format("{} wraps a {} descriptor", class_name, layout.name()));
}

// An empty parameter list with no output slots leaves nothing an argument could bind to, whether
// positional or by keyword.
void bind_no_arguments(const char* function, PyObject* args, PyObject* kwargs) {
  detail::bind_tuple({function, {}}, {}, args, kwargs);
}

}  // namespace velmir::py
