#pragma once
// The text form of COO, CSR and CSC tensors: a header of layout, shape, nnz and
// element type, followed by the component arrays when the sparse_display option
// is "content".

#include "binding/ref.hpp"
#include "velmir/core/layout.hpp"

namespace velmir::py {

// The layouts printed by sparse_repr.
bool has_sparse_text(const core::LayoutDescriptor& layout);

// The text of a Tensor; the header's failures (a layout without nnz) are raised,
// those of the component part give the header alone.
Ref sparse_repr(PyObject* tensor);

}  // namespace velmir::py
