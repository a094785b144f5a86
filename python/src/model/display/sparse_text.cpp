/*
 * Builds the repr of sparse tensors: a summary of layout, shape, nnz and dtype, followed by the
 * component arrays when the display option asks for content. If the arrays cannot be shown, the
 * summary alone is returned, except that running out of memory is still reported.
 */
#include "model/display/tensor_text.hpp"

#include <fmt/format.h>

#include <string>

#include "binding/convert.hpp"
#include "binding/error.hpp"
#include "model/descriptor/descriptor_values.hpp"
#include "model/display/print_options.hpp"
#include "model/dtype/dtype_traits.hpp"
#include "model/tensor/host_memory.hpp"
#include "model/tensor/tensor_class.hpp"
#include "model/tensor/tensor_members.hpp"

namespace velmir::py {
namespace {

// The interpreter's str of one component view.
std::string tensor_to_str(Ref (*view)(PyObject*), PyObject* tensor) {
  Ref component = view(tensor);
  Ref text = checked(PyObject_Str(component.get()));
  // Copied into a std::string because the view from py_to_str points into `text`, which is
  // released on return.
  return std::string(py_to_str(text.get()));
}

// The component part, in the order each layout names its arrays.
std::string format_content_arrays(PyObject* tensor) {
  const core::LayoutDescriptor& layout = tensor_record(tensor).descriptor.layout();
  // Checked before any component view is made. In sparse_repr this error leads to the summary and
  // is not shown to the user.
  require_host_memory(tensor_record(tensor), "printing");
  // NumPy prints the components; without it there is nothing to show.
  checked(PyImport_ImportModule("numpy"));
  const std::string values = tensor_to_str(&tensor_values, tensor);
  if (layout.holds<core::CooLayout>())
    return fmt::format("indices={}, values={}", tensor_to_str(&tensor_indices, tensor), values);
  if (layout.holds<core::CsrLayout>())
    return fmt::format("values={}, col_indices={}, row_ptr={}", values, tensor_to_str(&tensor_col_indices, tensor),
                       tensor_to_str(&tensor_row_ptr, tensor));
  if (layout.holds<core::CscLayout>())
    return fmt::format("values={}, row_indices={}, col_ptr={}", values, tensor_to_str(&tensor_row_indices, tensor),
                       tensor_to_str(&tensor_col_ptr, tensor));
  raise(PyExc_ValueError, fmt::format("no component display for a {} tensor", layout.name()));
}

}  // namespace

// The layouts listed here have to match the branches of format_content_arrays, which raises for
// others.
bool has_sparse_text(const core::LayoutDescriptor& layout) {
  return layout.holds<core::CooLayout>() || layout.holds<core::CsrLayout>() || layout.holds<core::CscLayout>();
}

Ref sparse_repr(PyObject* tensor) {
  const TensorRecord& record = tensor_record(tensor);
  Ref shape = shape_to_py(record.descriptor.shape());
  Ref shape_text = checked(PyObject_Repr(shape.get()));
  // The parenthesis stays open on purpose: the content path appends ", " with the arrays and then
  // closes it, the summary path only closes it.
  const std::string header =
      fmt::format("velmir.Tensor(layout='{}', shape={}, nnz={}, dtype={}", record.descriptor.layout().name(),
                  py_to_str(shape_text.get()), sparse_nnz(tensor, "nnz"),
                  element_type_name(record.descriptor.element_type()));
  if (sparse_display_is_content()) {
    try {
      return str_to_py(fmt::format("{}, {})", header, format_content_arrays(tensor)));
    } catch (const PythonError&) {
      // The bare throw passes the same PythonError on while the Python exception is still pending.
      if (PyErr_ExceptionMatches(PyExc_MemoryError)) throw;
      // Needed before returning text, since CPython reports a SystemError when a function returns
      // a result with an exception set.
      PyErr_Clear();
    }
  }
  return str_to_py(header + ")");
}

}  // namespace velmir::py
