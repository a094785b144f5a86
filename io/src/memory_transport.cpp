/*
 * Serves reads from bytes held in memory and collects writes in a buffer. The source keeps one
 * cursor that read and both seeks share; the sink only appends, until shutdown makes further
 * writes fail with EBADF.
 */
#include "velmir/io/memory_transport.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

namespace velmir::io {

OsResult<std::size_t> MemorySource::read(std::span<std::uint8_t> out) {
  // A seek may leave the cursor past the end; testing first keeps the subtraction below from
  // wrapping.
  if (position_ >= bytes_.size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(out.size(), bytes_.size() - position_);
  if (n > 0) std::memcpy(out.data(), bytes_.data() + position_, n);
  position_ += n;
  return n;
}

OsResult<std::uint64_t> MemorySource::seek(std::uint64_t offset) { return position_ = offset; }

OsResult<std::uint64_t> MemorySource::seek_end() { return position_ = bytes_.size(); }

OsResult<std::size_t> MemorySink::write(ByteView bytes) {
  const ByteView one[] = {bytes};
  return write_vectored(one);
}

OsResult<std::size_t> MemorySink::write_vectored(std::span<const ByteView> pieces) {
  if (closed_) return std::unexpected(OsError::from_errno(EBADF));
  std::size_t total = 0;
  for (const auto& piece : pieces) total += piece.size();
  try {
    // Doubling keeps many small writes linear overall.
    const std::size_t needed = bytes_.size() + total;
    if (needed > bytes_.capacity()) bytes_.reserve(std::max(needed, 2 * bytes_.capacity()));
  } catch (const std::bad_alloc&) {
    return std::unexpected(OsError::from_errno(ENOMEM));
  } catch (const std::length_error&) {
    return std::unexpected(OsError::from_errno(ENOMEM));
  }
  // The reservation above covers every piece, so these inserts don't allocate and a write lands
  // whole or not at all.
  for (const auto& piece : pieces) bytes_.insert(bytes_.end(), piece.begin(), piece.end());
  return total;
}

OsResult<void> MemorySink::shutdown() {
  closed_ = true;
  return {};
}

}  // namespace velmir::io
