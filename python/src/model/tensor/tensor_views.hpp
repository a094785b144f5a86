#pragma once
// The component views of sparse tensors and buffer(index): Tensor members that
// hand out one buffer as a new tensor borrowing the source's memory.

#include <cstdint>

#include "binding/ref.hpp"

namespace velmir::py {

// The named views, by name: values, indices, col_indices, row_ptr, row_indices, col_ptr.
Ref tensor_values(PyObject* self);
Ref tensor_indices(PyObject* self);
Ref tensor_col_indices(PyObject* self);
Ref tensor_row_ptr(PyObject* self);
Ref tensor_row_indices(PyObject* self);
Ref tensor_col_ptr(PyObject* self);

// Tensor.buffer(index): a uint8 view of any buffer.
Ref tensor_buffer(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// The layout's stored nnz for coo, csr and csc; AttributeError for every other layout.
std::uint64_t sparse_nnz(PyObject* self, const char* attribute);

}  // namespace velmir::py
