// The loops shared by every source and sink.

#include <array>

#include "velmir/io/byte_sink.hpp"
#include "velmir/io/byte_source.hpp"
#include "velmir/io/positioned_source.hpp"
#include "velmir/core/error.hpp"  // VELMIR_TRY

namespace velmir::io {

OsResult<void> ByteSource::read_exact(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    VELMIR_TRY(const std::size_t n, read(out));
    if (n == 0) return std::unexpected(OsError::unexpected_eof());
    out = out.subspan(n);
  }
  return {};
}

OsResult<void> PositionedSource::read_exact_at(std::span<std::uint8_t> out, std::uint64_t offset) const {
  while (!out.empty()) {
    VELMIR_TRY(const std::size_t n, read_at(out, offset));
    if (n == 0) return std::unexpected(OsError::unexpected_eof());
    out = out.subspan(n);
    offset += n;
  }
  return {};
}

OsResult<std::size_t> PositionedSource::read_scattered_at(std::span<const std::span<std::uint8_t>> parts,
                                                          std::uint64_t offset) const {
  for (const auto& part : parts)
    if (!part.empty()) return read_at(part, offset);
  return 0;
}

OsResult<std::size_t> ByteSink::write_vectored(std::span<const ByteView> pieces) {
  for (const auto& piece : pieces)
    if (!piece.empty()) return write(piece);
  return 0;
}

OsResult<void> ByteSink::write_all(ByteView bytes) {
  while (!bytes.empty()) {
    VELMIR_TRY(const std::size_t n, write(bytes));
    if (n == 0) return std::unexpected(OsError::write_zero());
    bytes = bytes.subspan(n);
  }
  return {};
}

OsResult<void> ByteSink::write_all_vectored(std::span<const ByteView> pieces) {
  // A window of the pieces still due, the first one possibly cut short, so that
  // no call carries an empty piece and nothing is allocated.
  constexpr std::size_t kWindow = 64;
  std::array<ByteView, kWindow> window;
  std::size_t next = 0;     // first piece not yet in the window
  std::size_t count = 0;    // pieces in the window
  std::size_t first = 0;    // index of the window's first piece in `window`
  auto refill = [&] {
    if (first > 0) {
      for (std::size_t i = 0; i < count; ++i) window[i] = window[first + i];
      first = 0;
    }
    while (count < kWindow && next < pieces.size()) {
      if (!pieces[next].empty()) window[count++] = pieces[next];
      ++next;
    }
  };
  refill();
  while (count > 0) {
    VELMIR_TRY(std::size_t n, write_vectored(std::span(window).subspan(first, count)));
    if (n == 0) return std::unexpected(OsError::write_zero());
    while (n > 0) {
      ByteView& head = window[first];
      if (n < head.size()) {
        head = head.subspan(n);
        n = 0;
      } else {
        n -= head.size();
        ++first;
        --count;
      }
    }
    if (count < kWindow / 2) refill();
  }
  return {};
}

}  // namespace velmir::io
