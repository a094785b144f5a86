#include "velmir/io/os_error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace velmir::io {

OsError OsError::last() { return from_errno(errno); }

std::string OsError::display() const {
  switch (kind_) {
    case OsErrorKind::UnexpectedEof: return "unexpected end of file";
    case OsErrorKind::WriteZero: return "write zero";
    case OsErrorKind::Poisoned: return "stream buffer poisoned";
    case OsErrorKind::Os: break;
  }
  char buffer[256];
  // The GNU strerror_r returns the message, which may not live in `buffer`.
  const char* message = strerror_r(code_, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", message, code_);
}

}  // namespace velmir::io
