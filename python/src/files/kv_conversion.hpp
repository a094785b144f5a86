#pragma once
// File-level key/value metadata between Python values and io KvValues.

#include <vector>

#include "binding/ref.hpp"
#include "velmir/io/file/types.hpp"

namespace velmir::py {

// bool, int (signed 64-bit), float, str, bytes, or a non-empty list of one of those
// scalar kinds. A list inside a list is refused at once, so no input recurses.
io::KvValue py_to_kv_value(PyObject* value);

// The items of a dict in its own order; keys must be str.
std::vector<io::KvEntry> py_dict_to_kv(PyObject* dict);

// A new Python value: str, int, float, bool, bytes, or a list of those.
Ref kv_value_to_py(const io::KvValue& value);

}  // namespace velmir::py
