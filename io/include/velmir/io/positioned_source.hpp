#pragma once
// Reads at an offset without moving any position, so that several threads may
// read one source at once (a regular file through pread).

#include <cstdint>
#include <span>

#include "velmir/io/os_error.hpp"

namespace velmir::io {

class PositionedSource {
 public:
  // Reads at most out.size() bytes starting at `offset`; 0 only at the end of the
  // data or for an empty `out`. Safe to call from several threads at once.
  virtual OsResult<std::size_t> read_at(std::span<std::uint8_t> out, std::uint64_t offset) const = 0;

  // Fills `out` from `offset`, looping over short reads; meeting the end of the
  // data first is OsErrorKind::UnexpectedEof.
  OsResult<void> read_exact_at(std::span<std::uint8_t> out, std::uint64_t offset) const;

  // Reads the bytes from `offset` on into `parts`, one after another, and
  // returns how many landed; like read_at, fewer than asked is not an error.
  // Sources that can do it in one call override this; the default reads into the
  // first non-empty part only.
  virtual OsResult<std::size_t> read_scattered_at(std::span<const std::span<std::uint8_t>> parts,
                                                  std::uint64_t offset) const;

  // Whether most of [offset, offset + length) is in memory already (the page
  // cache), so that reading it waits for no device. A source that cannot tell
  // says true.
  virtual bool is_cached(std::uint64_t offset, std::uint64_t length) const {
    (void)offset;
    (void)length;
    return true;
  }

  // Advice: lets the cache forget the clean pages of [offset, offset + length).
  // A source without a cache of its own does nothing.
  virtual void drop_cached(std::uint64_t offset, std::uint64_t length) const {
    (void)offset;
    (void)length;
  }

 protected:
  ~PositionedSource() = default;
};

}  // namespace velmir::io
