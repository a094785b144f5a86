#pragma once
// Where writers put bytes. Every call runs to completion on the calling thread.

#include <cstdint>
#include <span>

#include "velmir/io/os_error.hpp"

namespace velmir::io {

using ByteView = std::span<const std::uint8_t>;

class ByteSink {
 public:
  virtual ~ByteSink() = default;

  // Writes a prefix of `bytes` and returns its length, which may be short; an empty
  // `bytes` reaches no system call. Interrupted calls are retried.
  virtual OsResult<std::size_t> write(ByteView bytes) = 0;
  // Writes a prefix of the concatenation of `pieces`; by default the first non-empty piece.
  virtual OsResult<std::size_t> write_vectored(std::span<const ByteView> pieces);
  virtual OsResult<void> flush() = 0;
  // Flushes and closes; a failure to close is reported. Nothing may be written after.
  virtual OsResult<void> shutdown() = 0;

  // Loops until every byte is accepted; a write that accepts nothing is
  // OsErrorKind::WriteZero.
  OsResult<void> write_all(ByteView bytes);
  OsResult<void> write_all_vectored(std::span<const ByteView> pieces);
};

}  // namespace velmir::io
