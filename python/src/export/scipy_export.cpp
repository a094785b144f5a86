/*
 * Turns a CSR or CSC tensor into the matching scipy.sparse matrix by handing SciPy three NumPy
 * arrays: values, indices and pointers. Element type, layout and memory location are settled
 * first, then the component views are built, and only after that are the extents and the index
 * contents checked. That order matters, because the content check reads the raw stores at lengths
 * it does not verify itself. Both layouts share one path, and a single flag picks the row or
 * column variant of each name and dimension.
 */
#include "export/array_handoff.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <string>

#include "binding/convert.hpp"
#include "binding/exceptions.hpp"
#include "binding/optional_modules.hpp"
#include "ingest/sparse_ingest.hpp"
#include "model/dtype/dtype_traits.hpp"
#include "model/tensor/host_memory.hpp"
#include "model/tensor/tensor_class.hpp"
#include "model/tensor/tensor_members.hpp"
#include "velmir/core/compressed_indices.hpp"

namespace velmir::py {
namespace {

// A component view as NumPy sees it, through its own __array__.
Ref component_array(Ref (*view)(PyObject*), PyObject* tensor) {
  Ref component = view(tensor);
  return checked(PyObject_CallMethod(component.get(), "__array__", nullptr));
}

// SciPy indexes with signed 64-bit integers.
void require_scipy_extents(std::uint64_t rows, std::uint64_t cols) {
  // The bound is 2^63 - 1 and is itself accepted. When both counts exceed it, the message names
  // the row count.
  constexpr std::uint64_t kLargest = std::numeric_limits<std::int64_t>::max();
  if (rows <= kLargest && cols <= kLargest) return;
  raise(ExceptionClass::UnsupportedError,
        fmt::format("to_scipy cannot take a {} x {} matrix: SciPy indexes with signed 64-bit integers, and its {} "
                    "count is beyond them",
                    rows, cols, rows > kLargest ? "row" : "column"));
}

// SciPy trusts the index arrays it is given, so none may point outside the matrix.
// The component views have checked that the stores hold the arrays. One pass.
void require_indices_inside(PyObject* tensor, bool csr) {
  const TensorRecord& record = tensor_record(tensor);
  using Kind = core::CompressedIndexFault::Kind;
  const auto shape = record.descriptor.shape();
  // The pointer array runs along the major dimension and the indices are bounded by the minor one.
  // A 3 x 5 matrix has 4 pointers and indices below 5 as CSR, but 6 pointers and indices below 3
  // as CSC.
  const std::uint64_t major = csr ? shape[0] : shape[1];
  const std::uint64_t minor = csr ? shape[1] : shape[0];
  const std::uint64_t nnz = sparse_nnz(tensor, "nnz");
  // Store 1 holds the indices and store 2 the pointers, both as 64-bit unsigned integers. Taking
  // more bytes than a store has would be undefined behaviour.
  const auto indices = record.store(1)->bytes().first(nnz * sizeof(std::uint64_t));
  const auto pointers = record.store(2)->bytes().first((major + 1) * sizeof(std::uint64_t));
  const auto fault = core::compressed_index_fault(pointers, indices, minor, nnz);
  if (!fault) return;
  // Only an out-of-range index blames the index array; the other three kinds are about pointers.
  const char* array = fault->kind == Kind::IndexOutOfRange ? (csr ? "col_indices" : "row_indices")
                                                           : (csr ? "row_ptr" : "col_ptr");
  std::string reason;
  switch (fault->kind) {
    case Kind::FirstPointerNotZero:
      reason = "a pointer array starts at 0";
      break;
    case Kind::PointerDecreases:
      // With row_ptr 0, 4, 2 the fault is at position 2, and the message points back to row_ptr[1]
      // as the larger one.
      reason = fmt::format("pointers never decrease, and {}[{}] is larger", array, fault->position - 1);
      break;
    case Kind::LastPointerNotNnz:
      reason = fmt::format("the last pointer is nnz ({})", nnz);
      break;
    case Kind::IndexOutOfRange:
      reason = fmt::format("an index is below the {} count ({})", csr ? "column" : "row", minor);
      break;
  }
  raise(PyExc_ValueError, fmt::format("{}[{}] is {}, but {}; SciPy would read outside the matrix", array,
                                      fault->position, fault->value, reason));
}

}  // namespace

Ref tensor_to_scipy(PyObject* self, PyObject*) {
  const core::TensorDescriptor& descriptor = tensor_record(self).descriptor;
  const core::ElementType type = descriptor.element_type();
  // Up to bool, and the two complex types, are SciPy's; the narrow and private types are not.
  const bool scipy_type = type.kind() <= core::ElementType::Kind::Bool ||
                          type.kind() == core::ElementType::Kind::Complex64 ||
                          type.kind() == core::ElementType::Kind::Complex128;
  // The test up to Bool depends on the order of the Kind enumerators, so one inserted before Bool
  // would be accepted here.
  if (!scipy_type)
    raise(ExceptionClass::UnsupportedError,
          fmt::format("to_scipy is not supported for '{}'; SciPy has no equivalent dtype", element_type_name(type)));
  const core::LayoutDescriptor& layout = descriptor.layout();
  if (layout.holds<core::CooLayout>())
    raise(ExceptionClass::UnsupportedError,
          "to_scipy is not supported for COO tensors; access .values and .indices directly and construct "
          "scipy.sparse.coo_matrix manually");
  // Past the next check, a false csr means CSC, which every later choice relies on.
  const bool csr = layout.holds<core::CsrLayout>();
  if (!csr && !layout.holds<core::CscLayout>())
    raise(ExceptionClass::UnsupportedError,
          fmt::format("to_scipy is not supported for a {} tensor; only csr and csc map to scipy.sparse matrix types",
                      layout.name()));
  require_host_memory(tensor_record(self), "to_scipy");
  // Imported after the refusals above, so those are reported whether or not SciPy can be imported.
  Ref scipy_sparse = import_scipy_sparse();

  Ref values = component_array(&tensor_values, self);
  Ref index = component_array(csr ? &tensor_col_indices : &tensor_row_indices, self);
  Ref pointers = component_array(csr ? &tensor_row_ptr : &tensor_col_ptr, self);
  const auto shape = descriptor.shape();
  if (shape.size() < 2)
    raise(ExceptionClass::InvalidDescriptorError,
          fmt::format("to_scipy needs a shape of at least two dimensions; got {}", shape.size()));
  // Must precede the index check: with both extents below 2^63, its major + 1 cannot wrap to zero.
  require_scipy_extents(shape[0], shape[1]);
  require_indices_inside(self, csr);

  Ref constructor = array_attribute(scipy_sparse.get(), csr ? "csr_matrix" : "csc_matrix");
  Ref arrays = checked(PyTuple_Pack(3, values.get(), index.get(), pointers.get()));
  // SciPy takes (data, indices, indptr) as one positional argument, hence the tuple inside a
  // tuple.
  Ref args = checked(PyTuple_Pack(1, arrays.get()));
  Ref rows = uint_to_py(shape[0]);
  Ref cols = uint_to_py(shape[1]);
  Ref matrix_shape = checked(PyTuple_Pack(2, rows.get(), cols.get()));
  Ref kwargs = checked(PyDict_New());
  // Without a shape SciPy infers the minor dimension from the largest index, so a 3 x 5 CSR matrix
  // with an empty last column would shrink.
  checked(PyDict_SetItemString(kwargs.get(), "shape", matrix_shape.get()));
  // Lets SciPy share the arrays but does not promise it, since it may still convert the index
  // type.
  checked(PyDict_SetItemString(kwargs.get(), "copy", Py_False));
  return checked(PyObject_Call(constructor.get(), args.get(), kwargs.get()));
}

}  // namespace velmir::py
