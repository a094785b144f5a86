#pragma once
// repr and str of a Tensor: NumPy's own text of the data when NumPy can be imported
// and the bytes can be read as an array of the tensor's logical shape, else a
// summary that reads nothing but the descriptor. COO, CSR and CSC tensors have a
// text of their own (sparse_text.cpp): a header of layout, shape, nnz and element
// type, followed by the component arrays when the sparse_display option is
// "content".

#include "binding/ref.hpp"
#include "model/tensor/tensor_record.hpp"
#include "velmir/core/layout.hpp"

namespace velmir::py {

// NumPy's array2string of the tensor's elements in logical order, or PythonError
// (ValueError "no numpy dtype for this element type", ValueError for a layout or
// extent that cannot be read, a row- or column-major buffer longer than its
// elements, ImportError, any NumPy failure). NumPy is imported
// here, never at module start-up. Reads only the bytes the descriptor addresses,
// through a read-only memoryview of the store.
Ref numpy_data_string(const TensorRecord& record);

// The layouts printed by sparse_repr.
bool has_sparse_text(const core::LayoutDescriptor& layout);

// The text of a sparse Tensor; the header's failures (a layout without nnz) are
// raised, those of the component part give the header alone.
Ref sparse_repr(PyObject* tensor);

Ref tensor_repr(PyObject* self);
Ref tensor_str(PyObject* self);

}  // namespace velmir::py
