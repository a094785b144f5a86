#pragma once
// Containers sized by input may still fail to allocate; the failure becomes Io
// carrying ENOMEM instead of an exception leaving the io API.

#include <cerrno>
#include <new>
#include <stdexcept>

#include "velmir/io/error.hpp"

namespace velmir::io::detail {

template <class F>
auto catching_bad_alloc(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return std::unexpected(Error::io(OsError::from_errno(ENOMEM)));
}

}  // namespace velmir::io::detail
