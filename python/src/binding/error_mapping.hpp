#pragma once
// The one place where core and io failures become the module's exceptions. The
// message is always the exception's only argument.

#include <string_view>

#include "binding/exceptions.hpp"
#include "velmir/core/error.hpp"
#include "velmir/io/error.hpp"

namespace velmir::py {

// InvalidDescriptorError with the core error's display text, or "{prefix}: {text}"
// when `prefix` is given ("invalid tensor descriptor").
[[noreturn]] void raise_core_error(const core::Error& error, std::string_view prefix = {});

// The module's BufferError "invalid buffer parameters: {}" (a refused buffer-table entry).
[[noreturn]] void raise_buffer_parameters_error(const core::Error& error);

// The value of `result`, or raise_core_error with `prefix`.
template <class T>
T core_value_or_raise(core::Result<T> result, std::string_view prefix = {}) {
  if (!result) raise_core_error(result.error(), prefix);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// An io error: a carried core error raises InvalidDescriptorError with the core
// text; every other kind goes to `other`, which must raise. The file functions and
// the stream classes differ only in `other`.
using IoErrorRaiser = void (*)(const io::Error& error);
[[noreturn]] void raise_io_error(const io::Error& error, IoErrorRaiser other);

// `other` for callers that raise one class with the io error's display text.
template <ExceptionClass which>
void raise_io_display(const io::Error& error) {
  raise(which, error.display());
}

}  // namespace velmir::py
