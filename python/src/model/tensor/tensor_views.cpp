/*
 * Gives Python the separate buffers of a tensor as new tensors, and answers how many elements a
 * sparse one stores. Each named accessor passes a constant row of a table to one shared function,
 * which checks the layout, works out the shape and leaves the making of the object to
 * component_view. The raw byte view skips the table and takes a buffer by position. The tensor's
 * record is read and not changed.
 */
#include "model/tensor/tensor_members.hpp"

#include <fmt/format.h>

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/exceptions.hpp"
#include "model/tensor/component_view.hpp"
#include "model/tensor/tensor_class.hpp"
#include "velmir/core/shape.hpp"

namespace velmir::py {
namespace {

using core::ElementType;
using core::LayoutDescriptor;
using core::LayoutKind;

const ElementType kIndexType = ElementType::named(ElementType::Kind::Uint64);

// Empty for a layout other than these three, which callers must rule out or turn into an error
// themselves.
std::optional<std::uint64_t> stored_nnz(const LayoutDescriptor& layout) {
  if (const auto* coo = layout.get_if<core::CooLayout>()) return coo->nnz;
  if (const auto* csr = layout.get_if<core::CsrLayout>()) return csr->nnz;
  if (const auto* csc = layout.get_if<core::CscLayout>()) return csc->nnz;
  return std::nullopt;
}

// A pointer array's length: one more than the row (CSR) or column (CSC) count.
struct PointerArray {
  std::size_t dimension;
  const char* rank_refusal;
  const char* dynamic_refusal;
};

constexpr PointerArray kRowPointers{0, "CSR tensor shape must have at least 1 dimension",
                                    "row_ptr has no length: the CSR tensor's row count is DYNAMIC"};
constexpr PointerArray kColPointers{1, "CSC tensor shape must have at least 2 dimensions",
                                    "col_ptr has no length: the CSC tensor's column count is DYNAMIC"};

// For a 3x4 CSR tensor with 5 stored elements, Nnz gives {5} and Pointers on row_ptr gives {3 + 1}
// = {4}; a COO matrix with 5 stored elements gives {5, 2} for NnzByRank.
enum class ViewShape : unsigned char { Nnz, NnzByRank, Pointers };

struct NamedView {
  const char* name;
  LayoutKind first_layout;   // the view exists for layouts first_layout..last_layout
  LayoutKind last_layout;
  // Position in the descriptor's buffer table, the same numbering that buffer(index) uses.
  std::size_t buffer;
  ViewShape shape;
  const PointerArray* pointers;  // ViewShape::Pointers only
  bool own_element_type;         // else uint64
};

// The one view shared by three layouts, so its range runs from Coo to Csc, and the only one that
// keeps the tensor's own element type.
constexpr NamedView kValues{"values", LayoutKind::Coo, LayoutKind::Csc, 0, ViewShape::Nnz, nullptr, true};
constexpr NamedView kIndices{"indices", LayoutKind::Coo, LayoutKind::Coo, 1, ViewShape::NnzByRank, nullptr, false};
constexpr NamedView kColIndices{"col_indices", LayoutKind::Csr, LayoutKind::Csr, 1, ViewShape::Nnz, nullptr, false};
constexpr NamedView kRowPtr{"row_ptr", LayoutKind::Csr, LayoutKind::Csr, 2, ViewShape::Pointers, &kRowPointers, false};
constexpr NamedView kRowIndices{"row_indices", LayoutKind::Csc, LayoutKind::Csc, 1, ViewShape::Nnz, nullptr, false};
constexpr NamedView kColPtr{"col_ptr", LayoutKind::Csc, LayoutKind::Csc, 2, ViewShape::Pointers, &kColPointers, false};

// named_view compares kinds as a range, so a kind slipped in between these would pass the check
// for values while stored_nnz has nothing for it.
static_assert(static_cast<int>(LayoutKind::Coo) + 1 == static_cast<int>(LayoutKind::Csr) &&
              static_cast<int>(LayoutKind::Csr) + 1 == static_cast<int>(LayoutKind::Csc));

std::vector<std::uint64_t> view_shape(const NamedView& view, const core::TensorDescriptor& d, std::uint64_t nnz) {
  switch (view.shape) {
    case ViewShape::Nnz:
      return {nnz};
    case ViewShape::NnzByRank:
      return {nnz, d.rank()};
    case ViewShape::Pointers:
      break;
  }
  const PointerArray& pointers = *view.pointers;
  // Checked before the shape is indexed: a CSC tensor of rank 1 has no entry 1 to read.
  if (d.rank() <= pointers.dimension) raise(ExceptionClass::InvalidDescriptorError, pointers.rank_refusal);
  const std::uint64_t count = d.shape()[pointers.dimension];
  // DYNAMIC + 1 would wrap to an empty view.
  if (core::is_dynamic(count)) raise(ExceptionClass::InvalidDescriptorError, pointers.dynamic_refusal);
  return {count + 1};
}

Ref named_view(PyObject* self, const NamedView& view) {
  const core::TensorDescriptor& d = tensor_record(self).descriptor;
  const LayoutKind kind = d.layout().kind();
  // Must come before stored_nnz is dereferenced below: the optional holds a value just for Coo,
  // Csr and Csc, and the table's ranges stay within those.
  if (kind < view.first_layout || kind > view.last_layout) no_such_attribute(view.name, d.layout().name());
  std::vector<std::uint64_t> shape = view_shape(view, d, *stored_nnz(d.layout()));
  return component_view(self, view.buffer, std::move(shape), view.own_element_type ? d.element_type() : kIndexType);
}

constexpr Param kBufferParams[] = {{"index"}};
constexpr Signature kBuffer{"Tensor.buffer", kBufferParams};

}  // namespace

Ref tensor_values(PyObject* self) { return named_view(self, kValues); }
Ref tensor_indices(PyObject* self) { return named_view(self, kIndices); }
Ref tensor_col_indices(PyObject* self) { return named_view(self, kColIndices); }
Ref tensor_row_ptr(PyObject* self) { return named_view(self, kRowPtr); }
Ref tensor_row_indices(PyObject* self) { return named_view(self, kRowIndices); }
Ref tensor_col_ptr(PyObject* self) { return named_view(self, kColPtr); }

Ref tensor_buffer(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kBuffer, args, nargs, kwnames);
  const auto index = bound.convert(0, py_to_int<std::uint64_t>);
  const auto buffers = tensor_record(self).descriptor.buffers();
  // Runs before the range check, so its refusal takes precedence over the IndexError.
  require_producer_synced(buffers, "buffer()");
  if (index >= buffers.size()) {
    raise(PyExc_IndexError, fmt::format("no buffer at index {}; this tensor has {}", index, buffers.size()));
  }
  return component_view(self, index, {buffers[index].byte_size()}, ElementType::named(ElementType::Kind::Uint8));
}

std::uint64_t sparse_nnz(PyObject* self, const char* attribute) {
  const LayoutDescriptor& layout = tensor_record(self).descriptor.layout();
  const std::optional<std::uint64_t> nnz = stored_nnz(layout);
  if (!nnz) no_such_attribute(attribute, layout.name());
  return *nnz;
}

}  // namespace velmir::py
