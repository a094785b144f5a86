#pragma once
// The path argument of the file functions: a str only (bytes and path-like objects
// are refused), taken as UTF-8.

#include <string>

#include "binding/python.hpp"

namespace velmir::py {

// TypeError "'{}' object is not an instance of 'str'"; ValueError for a NUL
// character, which no file name can hold and which would otherwise end the name
// early. For Arguments::convert.
std::string py_to_path(PyObject* object);

}  // namespace velmir::py
