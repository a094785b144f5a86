#pragma once
// Attribute and key names made once: a hot path that looks a name up by C string
// makes, hashes and frees a new str each time.

#include "binding/error.hpp"

namespace velmir::py {

// The interned str of `name`, made on first use (with the lock held) and kept for
// the process. Borrowed. `name` must be a string literal: it is the cache's key.
template <const char* name>
PyObject* interned() {
  static PyObject* const made = checked(PyUnicode_InternFromString(name)).release();
  return made;
}

}  // namespace velmir::py
