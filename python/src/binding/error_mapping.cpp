/*
 * Turns core and io errors into Python exceptions by taking their display text and raising, so
 * control never returns to the caller.
 */
#include "binding/error_mapping.hpp"

#include "binding/error.hpp"

namespace velmir::py {

void raise_core_error(const core::Error& error, std::string_view prefix) {
  const std::string text = error.display();
  if (prefix.empty()) raise(ExceptionClass::InvalidDescriptorError, text);
  std::string message;
  message.reserve(prefix.size() + 2 + text.size());
  message.append(prefix).append(": ").append(text);
  raise(ExceptionClass::InvalidDescriptorError, message);
}

void raise_buffer_parameters_error(const core::Error& error) {
  raise(ExceptionClass::BufferError, "invalid buffer parameters: " + error.display());
}

void raise_io_error(const io::Error& error, IoErrorRaiser other) {
  // This throws when a core error is carried, so `other` sees only the remaining kinds.
  if (const core::Error* carried = error.core_error()) raise_core_error(*carried);
  other(error);
  // Reached only if `other` returns, since a noreturn function must not run off its end.
  throw InternalFailure("an io error mapping returned without raising");
}

}  // namespace velmir::py
