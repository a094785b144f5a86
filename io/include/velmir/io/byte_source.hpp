#pragma once
// Where readers take bytes from. Every call runs to completion on the calling
// thread.

#include <cstdint>
#include <span>

#include "velmir/io/os_error.hpp"

namespace velmir::io {

class PositionedSource;

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Reads at most out.size() bytes; 0 only at the end of the data or for an empty
  // `out` (which reaches no system call). Interrupted calls are retried.
  virtual OsResult<std::size_t> read(std::span<std::uint8_t> out) = 0;

  // Fills `out` completely, looping over short reads; meeting the end of the data
  // first is OsErrorKind::UnexpectedEof.
  OsResult<void> read_exact(std::span<std::uint8_t> out);
};

// A source with a position that can be moved, such as a regular file.
class SeekableSource : public ByteSource {
 public:
  // Moves to an absolute offset; returns it.
  virtual OsResult<std::uint64_t> seek(std::uint64_t offset) = 0;
  // Moves to the end; returns the new position, which is the length.
  virtual OsResult<std::uint64_t> seek_end() = 0;
  // The same data read at offsets from any thread, or null when the source can
  // only be read from its position (a pipe, memory). Lives as long as the source.
  virtual const PositionedSource* positioned() const { return nullptr; }
};

}  // namespace velmir::io
