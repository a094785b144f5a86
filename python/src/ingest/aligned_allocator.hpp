#pragma once
// velmir.aligned_allocator(): a context manager that makes NumPy allocate array data
// on 64-byte boundaries inside its block, so that those arrays can be shared without
// a copy. NumPy is reached only when a block is entered or left.

#include "binding/python.hpp"

namespace velmir::py {

// Registration: the function aligned_allocator, then the class AlignedAllocatorCtx.
void register_aligned_allocator(PyObject* module);

}  // namespace velmir::py
