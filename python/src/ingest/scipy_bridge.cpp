/*
 * Carries compressed sparse matrices between SciPy and Tensors, in both directions. Inbound,
 * from_scipy reads the matrix's attributes, checks its three component arrays, turns each into a
 * store through ingest_array and describes the stores to the core. Outbound, tensor_to_scipy
 * fetches the component views as NumPy arrays, scans the index data and calls SciPy's constructor
 * on them. Both directions rely on one buffer order: values, then indices, then pointers. Refusals
 * come before the step that hands memory over, so a rejected matrix or tensor leaves nothing half
 * built.
 */
#include "ingest/scipy_bridge.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/entry.hpp"
#include "binding/error_mapping.hpp"
#include "binding/exceptions.hpp"
#include "binding/module.hpp"
#include "ingest/array_ingest.hpp"
#include "ingest/sparse_arrays.hpp"
#include "model/dtype/dtype_traits.hpp"
#include "model/layout/layout_validation.hpp"
#include "model/store/python_store.hpp"
#include "model/tensor/host_memory.hpp"
#include "model/tensor/tensor_class.hpp"
#include "model/tensor/tensor_views.hpp"
#include "velmir/core/compressed_indices.hpp"

namespace velmir::py {
namespace {

// The order of entries fixes the positions from_scipy reads: matrix is 0 and copy is 1. An
// explicit None for copy counts as absent, so it gives the same default as leaving it out.
constexpr Param kFromScipyParams[] = {{"matrix"}, {"copy", Presence::NoneIsAbsent, true}};
constexpr Signature kFromScipy{"from_scipy", kFromScipyParams};

constexpr char kNoScipy[] = "scipy is not installed; install with: pip install scipy";
constexpr char kCooRefusal[] =
    "from_scipy does not support COO (SciPy stores row/col as two separate arrays; Velmir needs a single packed "
    "[nnz, rank] uint64 buffer). Repack and use velmir.sparse_coo: indices = np.stack([m.row, m.col], "
    "axis=1).astype(np.uint64); velmir.sparse_coo(m.data, indices, m.shape)";

// scipy.sparse; any failure of its import reads as SciPy being absent.
Ref import_scipy_sparse() {
  PyObject* module = PyImport_ImportModule("scipy.sparse");
  if (module == nullptr) {
    // The pending exception is dropped first so that the ImportError replaces it. raise does not
    // return, which is why the steal below only meets a non-null module.
    PyErr_Clear();
    raise(PyExc_ImportError, kNoScipy);
  }
  return Ref::steal(module);
}

// Index arrays have to be uint64 already, because the stores take them without converting
// integers. SciPy itself commonly builds int32 or int64 indices, so an ordinary matrix is refused
// until its caller casts both arrays; the message gives the line to run for the one that failed.
void require_uint64(PyObject* array, const char* name) {
  const core::ElementType type = array_element_type(array);
  if (type != core::ElementType::named(core::ElementType::Kind::Uint64))
    raise(ExceptionClass::UnsupportedError,
          fmt::format("from_scipy requires uint64 index arrays; got '{}' for '{}'. Cast first: matrix.{} = "
                      "matrix.{}.astype(np.uint64)",
                      type.name(), name, name, name));
}

Ref from_scipy(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kFromScipy, args, nargs, kwnames);
  const CopyMode copy = bound.convert_optional(1, py_to_copy_mode).value_or(CopyMode::IfNeeded);
  // The module is not used here, as everything below goes through attributes of the matrix. The
  // call is made for its ImportError, which then comes before any complaint about the argument.
  import_scipy_sparse();
  PyObject* matrix = bound.get(0);

  Ref format_object = array_attribute(matrix, "format");
  const std::string format(py_to_str(format_object.get()));
  // COO is refused apart from the other formats because it has a way in through sparse_coo, which
  // the message spells out.
  if (format == "coo") raise(ExceptionClass::UnsupportedError, kCooRefusal);
  if (format != "csr" && format != "csc")
    raise(ExceptionClass::UnsupportedError,
          fmt::format("from_scipy does not support '{}' format; only 'csr' and 'csc' are supported", format));

  Ref shape_object = py_to_sequence(array_attribute(matrix, "shape").get());
  // Dimensions are read as signed so that a negative one can be refused by name. Cast straight to
  // unsigned, -1 would become 2^64 - 1 and pass for a huge extent.
  const std::vector<std::int64_t> dims = sequence_items(shape_object.get(), py_to_int<std::int64_t>);
  if (dims.size() != 2) raise(ExceptionClass::InvalidDescriptorError, "scipy sparse matrix must be rank-2");
  if (dims[0] < 0 || dims[1] < 0)
    raise(ExceptionClass::InvalidDescriptorError, "scipy matrix shape must have non-negative dimensions");
  std::vector<std::uint64_t> shape{static_cast<std::uint64_t>(dims[0]), static_cast<std::uint64_t>(dims[1])};
  // This is the count the matrix reports, not one measured from its arrays, so it stays a claim
  // until validate_layout compares it with the store lengths.
  const std::uint64_t nnz = py_to_int<std::uint64_t>(array_attribute(matrix, "nnz").get());

  // The very arrays read here are the ones borrowed, so replacing an attribute
  // afterwards cannot free memory the tensor uses.
  Ref data = array_attribute(matrix, "data");
  require_c_contiguous(data.get(), "matrix.data");
  // Called only for its refusal: a dtype with no equivalent fails here, before any array is
  // ingested. The type the tensor gets comes from values.element_type below.
  array_element_type(data.get());
  Ref indices = array_attribute(matrix, "indices");
  Ref indptr = array_attribute(matrix, "indptr");
  require_c_contiguous(indices.get(), "matrix.indices");
  require_c_contiguous(indptr.get(), "matrix.indptr");
  require_uint64(indices.get(), "indices");
  require_uint64(indptr.get(), "indptr");

  // All three arrays have passed their checks by now, so a bad index array never costs a copy of
  // the values.
  IngestedArray values = ingest_array(data.get(), copy, "matrix.data");
  IngestedArray index = ingest_array(indices.get(), copy, "matrix.indices");
  IngestedArray pointers = ingest_array(indptr.get(), copy, "matrix.indptr");

  // A matrix may report more entries than its arrays hold; the tensor would then
  // address memory past them.
  const core::LayoutDescriptor layout =
      format == "csr" ? core::LayoutDescriptor(core::CsrLayout{nnz}) : core::LayoutDescriptor(core::CscLayout{nnz});
  // Lengths are in bytes and follow the buffer order. A 3 x 4 CSR matrix with 5 float32 values
  // needs 5 * 4 = 20 bytes of values, 5 * 8 = 40 of indices and (3 + 1) * 8 = 32 of pointers.
  const std::uint64_t sizes[] = {values.store->length(), index.store->length(), pointers.store->length()};
  validate_layout(layout, shape, values.element_type, sizes);

  std::vector<core::BufferHandle> entries{buffer_entry(values.store, "values buffer"),
                                          buffer_entry(index.store, "index buffer 0"),
                                          buffer_entry(pointers.store, "index buffer 1")};
  core::TensorDescriptor descriptor = core_value_or_raise(
      core::TensorDescriptor::create({.element_type = values.element_type,
                                      .shape = std::move(shape),
                                      .layout = layout,
                                      .buffers = std::move(entries)}),
      "invalid descriptor");
  // The stores are moved only now, because buffer_entry had to read their lengths and addresses
  // first. The two index stores keep their order, which require_indices_inside depends on when it
  // asks for stores 1 and 2.
  return make_sparse_tensor(std::move(descriptor), std::move(values.store),
                            {std::move(index.store), std::move(pointers.store)});
}

// A CPython function object keeps a pointer to its PyMethodDef, so this has to live as long as the
// module and cannot be a local.
PyMethodDef from_scipy_def{
    "from_scipy", fastcall<&from_scipy>(), kFastcall,
    "from_scipy(matrix, *, copy=None)\n--\n\n"
    "Wraps a scipy.sparse CSR or CSC matrix as a velmir.Tensor without copying; its\n"
    "indices and indptr must be uint64. copy as for from_numpy."};

// A component view as NumPy sees it, through its own __array__.
Ref component_array(Ref (*view)(PyObject*), PyObject* tensor) {
  Ref component = view(tensor);
  return checked(PyObject_CallMethod(component.get(), "__array__", nullptr));
}

// SciPy indexes with signed 64-bit integers.
void require_scipy_extents(std::uint64_t rows, std::uint64_t cols) {
  // The largest extent accepted is 2^63 - 1. When both are beyond it, the message names the rows.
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
  // The major axis is the one the pointers walk and the minor axis bounds the indices. A 3 x 4
  // tensor gives major 3 and minor 4 as CSR, but major 4 and minor 3 as CSC.
  const std::uint64_t major = csr ? shape[0] : shape[1];
  const std::uint64_t minor = csr ? shape[1] : shape[0];
  const std::uint64_t nnz = sparse_nnz(tensor, "nnz");
  // Taking the first bytes requires a store at least that long, so tensor_to_scipy must fetch the
  // component views before calling this. Pointers number one more than the major extent: 4 of
  // them, 32 bytes, for 3 rows.
  const auto indices = record.store(1)->bytes().first(nnz * sizeof(std::uint64_t));
  const auto pointers = record.store(2)->bytes().first((major + 1) * sizeof(std::uint64_t));
  const auto fault = core::compressed_index_fault(pointers, indices, minor, nnz);
  if (!fault) return;
  const char* array = fault->kind == Kind::IndexOutOfRange ? (csr ? "col_indices" : "row_indices")
                                                           : (csr ? "row_ptr" : "col_ptr");
  std::string reason;
  switch (fault->kind) {
    case Kind::FirstPointerNotZero:
      reason = "a pointer array starts at 0";
      break;
    case Kind::PointerDecreases:
      // A decrease is reported at the later of two neighbours, so position is at least 1. Pointers
      // 0, 3, 2 give position 2 and value 2, and the text points back to entry 1.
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
  // The test below compares kinds by enumerator order, so a kind declared ahead of Bool is
  // accepted without being named here.
  const core::ElementType type = descriptor.element_type();
  // Up to bool, and the two complex types, are SciPy's; the narrow and private types are not.
  const bool scipy_type = type.kind() <= core::ElementType::Kind::Bool ||
                          type.kind() == core::ElementType::Kind::Complex64 ||
                          type.kind() == core::ElementType::Kind::Complex128;
  if (!scipy_type)
    raise(ExceptionClass::UnsupportedError,
          fmt::format("to_scipy is not supported for '{}'; SciPy has no equivalent dtype", element_type_name(type)));
  const core::LayoutDescriptor& layout = descriptor.layout();
  if (layout.holds<core::CooLayout>())
    raise(ExceptionClass::UnsupportedError,
          "to_scipy is not supported for COO tensors; access .values and .indices directly and construct "
          "scipy.sparse.coo_matrix manually");
  const bool csr = layout.holds<core::CsrLayout>();
  if (!csr && !layout.holds<core::CscLayout>())
    raise(ExceptionClass::UnsupportedError,
          fmt::format("to_scipy is not supported for a {} tensor; only csr and csc map to scipy.sparse matrix types",
                      layout.name()));
  // The index scan and SciPy both read the buffers directly from the CPU, so the memory has to be
  // host memory before either starts.
  require_host_memory(tensor_record(self), "to_scipy");
  Ref scipy_sparse = import_scipy_sparse();

  Ref values = component_array(&tensor_values, self);
  Ref index = component_array(csr ? &tensor_col_indices : &tensor_row_indices, self);
  Ref pointers = component_array(csr ? &tensor_row_ptr : &tensor_col_ptr, self);
  const auto shape = descriptor.shape();
  // The rank has to be settled before shape[0] and shape[1] are read, here and in
  // require_indices_inside.
  if (shape.size() < 2)
    raise(ExceptionClass::InvalidDescriptorError,
          fmt::format("to_scipy needs a shape of at least two dimensions; got {}", shape.size()));
  require_scipy_extents(shape[0], shape[1]);
  require_indices_inside(self, csr);

  Ref constructor = array_attribute(scipy_sparse.get(), csr ? "csr_matrix" : "csc_matrix");
  Ref arrays = checked(PyTuple_Pack(3, values.get(), index.get(), pointers.get()));
  // SciPy takes (data, indices, indptr) as a single positional argument, hence a tuple inside a
  // tuple.
  Ref args = checked(PyTuple_Pack(1, arrays.get()));
  Ref rows = uint_to_py(shape[0]);
  Ref cols = uint_to_py(shape[1]);
  // The shape is passed explicitly because SciPy would otherwise infer the minor extent from the
  // largest index. A 3 x 4 CSR tensor with nothing in its last column would come out as 3 x 3.
  Ref matrix_shape = checked(PyTuple_Pack(2, rows.get(), cols.get()));
  Ref kwargs = checked(PyDict_New());
  checked(PyDict_SetItemString(kwargs.get(), "shape", matrix_shape.get()));
  checked(PyDict_SetItemString(kwargs.get(), "copy", Py_False));
  return checked(PyObject_Call(constructor.get(), args.get(), kwargs.get()));
}

void register_scipy(PyObject* module) { add_function(module, from_scipy_def); }

}  // namespace velmir::py
