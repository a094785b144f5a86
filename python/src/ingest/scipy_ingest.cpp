/*
 * Builds a Tensor from a SciPy CSR or CSC matrix. from_scipy reads the matrix through its
 * attributes, checks format, shape and component arrays, ingests the arrays into stores, and only
 * then compares the reported entry count with what the stores hold. The array checks, buffer
 * entries and final assembly are the helpers shared with sparse_coo. Values, indices and pointers
 * keep that order through sizes, buffer entries and stores.
 */
#include "ingest/sparse_ingest.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/entry.hpp"
#include "binding/error_mapping.hpp"
#include "binding/exceptions.hpp"
#include "binding/module.hpp"
#include "binding/optional_modules.hpp"
#include "ingest/array_ingest.hpp"
#include "model/layout/layout_validation.hpp"
#include "model/store/python_store.hpp"

namespace velmir::py {
namespace {

// Positions matter: from_scipy fetches matrix as 0 and copy as 1, so reordering these entries
// means changing those numbers too.
constexpr Param kFromScipyParams[] = {{"matrix"}, {"copy", Presence::NoneIsAbsent, true}};
constexpr Signature kFromScipy{"from_scipy", kFromScipyParams};

constexpr char kCooRefusal[] =
    "from_scipy does not support COO (SciPy stores row/col as two separate arrays; Velmir needs a single packed "
    "[nnz, rank] uint64 buffer). Repack and use velmir.sparse_coo: indices = np.stack([m.row, m.col], "
    "axis=1).astype(np.uint64); velmir.sparse_coo(m.data, indices, m.shape)";

// Integer indices of another width or sign are refused, not converted, which leaves the cost of a
// cast visible to the caller. `name` is the attribute's own name, so the suggested assignment can
// be pasted as it is.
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
  // Run for its failure alone; the returned module is dropped.
  import_scipy_sparse();
  PyObject* matrix = bound.get(0);

  Ref format_object = array_attribute(matrix, "format");
  const std::string format(py_to_str(format_object.get()));
  if (format == "coo") raise(ExceptionClass::UnsupportedError, kCooRefusal);
  if (format != "csr" && format != "csc")
    raise(ExceptionClass::UnsupportedError,
          fmt::format("from_scipy does not support '{}' format; only 'csr' and 'csc' are supported", format));

  Ref shape_object = py_to_sequence(array_attribute(matrix, "shape").get());
  const std::vector<std::int64_t> dims = sequence_items(shape_object.get(), py_to_int<std::int64_t>);
  // This has to come before dims[0] and dims[1] are touched, since a shape of another length may
  // lack them.
  if (dims.size() != 2) raise(ExceptionClass::InvalidDescriptorError, "scipy sparse matrix must be rank-2");
  // Zero is allowed, so a 0 x 4 matrix passes. The sign test must precede the casts below, which
  // would turn a negative extent into a very large one.
  if (dims[0] < 0 || dims[1] < 0)
    raise(ExceptionClass::InvalidDescriptorError, "scipy matrix shape must have non-negative dimensions");
  std::vector<std::uint64_t> shape{static_cast<std::uint64_t>(dims[0]), static_cast<std::uint64_t>(dims[1])};
  const std::uint64_t nnz = py_to_int<std::uint64_t>(array_attribute(matrix, "nnz").get());

  // The very arrays read here are the ones borrowed, so replacing an attribute
  // afterwards cannot free memory the tensor uses.
  Ref data = array_attribute(matrix, "data");
  require_c_contiguous(data.get(), "matrix.data");
  // The result is discarded: the call rejects an unsupported values dtype before the index checks
  // and before anything is copied.
  array_element_type(data.get());
  Ref indices = array_attribute(matrix, "indices");
  Ref indptr = array_attribute(matrix, "indptr");
  require_c_contiguous(indices.get(), "matrix.indices");
  require_c_contiguous(indptr.get(), "matrix.indptr");
  require_uint64(indices.get(), "indices");
  require_uint64(indptr.get(), "indptr");

  // From here arrays may be copied, depending on `copy`, so every check that needs only the
  // arrays' metadata sits above.
  IngestedArray values = ingest_array(data.get(), copy, "matrix.data");
  IngestedArray index = ingest_array(indices.get(), copy, "matrix.indices");
  IngestedArray pointers = ingest_array(indptr.get(), copy, "matrix.indptr");

  // A matrix may report more entries than its arrays hold; the tensor would then
  // address memory past them.
  const core::LayoutDescriptor layout =
      format == "csr" ? core::LayoutDescriptor(core::CsrLayout{nnz}) : core::LayoutDescriptor(core::CscLayout{nnz});
  // The pointer length depends on the format. With 5 entries in a 3 x 4 matrix, the indices take
  // 40 bytes either way, but the pointers take 4 * 8 = 32 as CSR and 5 * 8 = 40 as CSC.
  const std::uint64_t sizes[] = {values.store->length(), index.store->length(), pointers.store->length()};
  validate_layout(layout, shape, values.element_type, sizes);

  // Entries are made while the stores are still owned here; the return statement moves them away.
  std::vector<core::BufferHandle> entries{buffer_entry(values.store, "values buffer"),
                                          buffer_entry(index.store, "index buffer 0"),
                                          buffer_entry(pointers.store, "index buffer 1")};
  // This moves shape out, so validate_layout has to run earlier.
  core::TensorDescriptor descriptor = core_value_or_raise(
      core::TensorDescriptor::create({.element_type = values.element_type,
                                      .shape = std::move(shape),
                                      .layout = layout,
                                      .buffers = std::move(entries)}),
      "invalid descriptor");
  return make_sparse_tensor(std::move(descriptor), std::move(values.store),
                            {std::move(index.store), std::move(pointers.store)});
}

PyMethodDef from_scipy_def{
    "from_scipy", fastcall<&from_scipy>(), kFastcall,
    "from_scipy(matrix, *, copy=None)\n--\n\n"
    "Wraps a scipy.sparse CSR or CSC matrix as a velmir.Tensor without copying; its\n"
    "indices and indptr must be uint64. copy as for from_numpy."};

}  // namespace

void register_scipy(PyObject* module) { add_function(module, from_scipy_def); }

}  // namespace velmir::py
