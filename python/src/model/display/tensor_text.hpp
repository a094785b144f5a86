#pragma once
// repr and str of a Tensor: NumPy's own text of the data when NumPy can be imported
// and the bytes can be read as an array of the tensor's logical shape, else a
// summary that reads nothing but the descriptor.

#include "binding/ref.hpp"
#include "model/tensor/tensor_record.hpp"

namespace velmir::py {

// NumPy's array2string of the tensor's elements in logical order, or PythonError
// (ValueError "no numpy dtype for this element type", ValueError for a layout or
// extent that cannot be read, a row- or column-major buffer longer than its
// elements, ImportError, any NumPy failure). NumPy is imported
// here, never at module start-up. Reads only the bytes the descriptor addresses,
// through a read-only memoryview of the store.
Ref numpy_data_string(const TensorRecord& record);

Ref tensor_repr(PyObject* self);
Ref tensor_str(PyObject* self);

}  // namespace velmir::py
