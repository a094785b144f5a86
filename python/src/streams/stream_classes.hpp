#pragma once
// Registration of the stream classes.

#include "binding/python.hpp"

namespace velmir::py {

// The classes StreamReader, then StreamWriter.
void register_streams(PyObject* module);

void register_stream_reader(PyObject* module);
void register_stream_writer(PyObject* module);

}  // namespace velmir::py
