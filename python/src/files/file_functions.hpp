#pragma once
// The file functions save, load and load_kv: each converts its arguments with the
// interpreter lock held, runs the container writer or reader on the calling thread
// with the lock released, and converts the outcome with the lock held again.

#include "binding/python.hpp"

namespace velmir::py {

// Registration: load, load_kv and save, in that order.
void register_file_functions(PyObject* module);

}  // namespace velmir::py
