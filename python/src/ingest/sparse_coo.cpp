/*
 * Builds a COO Tensor from a values array and one packed index array. sparse_coo parses the shape
 * first, checks both arrays against it and against each other, then ingests them, validates the
 * byte lengths and assembles the tensor through the helpers shared with from_scipy. The entry
 * count is never passed in: it is read from the index array, and the values must agree with it.
 */
#include "ingest/sparse_ingest.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/entry.hpp"
#include "binding/error_mapping.hpp"
#include "binding/exceptions.hpp"
#include "binding/module.hpp"
#include "binding/shape_argument.hpp"
#include "ingest/array_ingest.hpp"
#include "model/layout/layout_validation.hpp"
#include "model/store/python_store.hpp"

namespace velmir::py {
namespace {

constexpr Param kSparseCooParams[] = {{"values"}, {"indices"}, {"shape"}, {"copy", Presence::NoneIsAbsent, true}};
constexpr Signature kSparseCoo{"sparse_coo", kSparseCooParams};

Ref sparse_coo(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kSparseCoo, args, nargs, kwnames);
  const CopyMode copy = bound.convert_optional(3, py_to_copy_mode).value_or(CopyMode::IfNeeded);
  // The shape comes before the arrays because its length is the rank that the second index
  // dimension is compared with.
  std::vector<std::uint64_t> shape = parse_static_shape(bound.convert(2, py_to_shape_items), "velmir.sparse_coo()");
  PyObject* values = bound.get(0);
  PyObject* indices = bound.get(1);

  // The indices are packed row by row, each row holding one entry's coordinates, so a transposed
  // or strided array would be read in the wrong order.
  require_c_contiguous(indices, "indices");
  const std::vector<std::uint64_t> index_shape = array_shape(indices);
  // The dimension count is checked before index_shape[1] and index_shape[0] are read.
  if (index_shape.size() != 2)
    raise(ExceptionClass::InvalidDescriptorError,
          fmt::format("indices must be a 2-D array of shape [nnz, rank]; got {}-D", index_shape.size()));
  if (index_shape[1] != shape.size())
    raise(ExceptionClass::InvalidDescriptorError,
          fmt::format("indices.shape[1] ({}) must equal the tensor rank ({})", index_shape[1], shape.size()));
  // For a rank-3 tensor with 5 entries the indices have shape [5, 3], which makes nnz 5 and asks
  // for values of shape [5].
  const std::uint64_t nnz = index_shape[0];
  const core::ElementType index_type = array_element_type(indices);
  if (index_type != core::ElementType::named(core::ElementType::Kind::Uint64))
    raise(ExceptionClass::UnsupportedError,
          fmt::format("indices must be uint64; got {}. Cast first: indices.astype(numpy.uint64)", index_type.name()));

  require_c_contiguous(values, "values");
  const std::vector<std::uint64_t> value_shape = array_shape(values);
  if (value_shape.size() != 1 || value_shape[0] != nnz)
    raise(ExceptionClass::InvalidDescriptorError,
          fmt::format("values must be a 1-D array of length nnz ({}); got shape [{}]", nnz,
                      fmt::join(value_shape, ", ")));

  // ingest_array maps the values' type (NumPy booleans packed, big-endian swapped).
  IngestedArray value_array = ingest_array(values, copy, "values");
  // Both arrays have passed their shape checks before either is ingested, so a mismatch costs no
  // copy.
  IngestedArray index_array = ingest_array(indices, copy, "indices");

  const core::CooLayout coo{nnz, false};
  // Byte lengths, values first. Five float32 entries of rank 3 need 5 * 4 = 20 bytes of values and
  // 5 * 3 * 8 = 120 of indices.
  const std::uint64_t sizes[] = {value_array.store->length(), index_array.store->length()};
  validate_layout(coo, shape, value_array.element_type, sizes);

  std::vector<core::BufferHandle> entries{buffer_entry(value_array.store, "values buffer"),
                                          buffer_entry(index_array.store, "indices buffer")};
  core::TensorDescriptor descriptor = core_value_or_raise(
      core::TensorDescriptor::create({.element_type = value_array.element_type,
                                      .shape = std::move(shape),
                                      .layout = coo,
                                      .buffers = std::move(entries)}),
      "invalid descriptor");
  // The index store is the only auxiliary one, as COO has no pointer array. Its length and address
  // were read by buffer_entry before this move.
  return make_sparse_tensor(std::move(descriptor), std::move(value_array.store), {std::move(index_array.store)});
}

PyMethodDef sparse_coo_def{
    "sparse_coo", fastcall<&sparse_coo>(), kFastcall,
    "sparse_coo(values, indices, shape, *, copy=None)\n--\n\n"
    "A COO Tensor from packed component arrays, zero-copy: values of length nnz and\n"
    "C-contiguous uint64 indices of shape [nnz, rank]. copy as for from_numpy."};

}  // namespace

void register_sparse(PyObject* module) { add_function(module, sparse_coo_def); }

}  // namespace velmir::py
