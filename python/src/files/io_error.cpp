/*
 * Passes an io failure to the shared mapping, with FileError as fallback.
 */
#include "files/io_error.hpp"

#include "binding/error_mapping.hpp"

namespace velmir::py {

void io_err_to_py(const io::Error& error) {
  raise_io_error(error, raise_io_display<ExceptionClass::FileError>);
}

}  // namespace velmir::py
