#pragma once
// velmir.sparse_coo: a COO tensor over a values array and one packed uint64 index
// array, borrowing both under the ingest rule.

#include "binding/python.hpp"

namespace velmir::py {

// Registration: the function sparse_coo.
void register_sparse(PyObject* module);

}  // namespace velmir::py
