/*
 * Copies the path out of its str, once the text is known to hold no NUL.
 */
#include "files/path_argument.hpp"

#include "binding/convert.hpp"

namespace velmir::py {

std::string py_to_path(PyObject* object) {
  const std::string_view text = py_to_str(object);
  if (text.find('\0') != std::string_view::npos) raise(PyExc_ValueError, "embedded null character in path");
  return std::string(text);
}

}  // namespace velmir::py
