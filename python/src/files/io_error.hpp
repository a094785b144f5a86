#pragma once
// How the file functions raise an io failure.

#include "velmir/io/error.hpp"

namespace velmir::py {

// InvalidDescriptorError with the core text for a carried core error; FileError
// with the io error's display text for every other kind.
[[noreturn]] void io_err_to_py(const io::Error& error);

}  // namespace velmir::py
