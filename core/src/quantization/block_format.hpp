#pragma once
// Pieces of the quantization block shared by the scheme readers and writers.

#include <cstdint>
#include <span>
#include <string_view>

#include "velmir/core/byte_cursor.hpp"
#include "velmir/core/error.hpp"

namespace velmir::core::quantization_block {

inline constexpr std::size_t kHeaderSize = 4;
inline constexpr std::uint8_t kVersion = 1;

// Texts raised by both a constructor and a reader.
inline constexpr std::string_view kMissingZeroPointText =
    "SYMMETRIC flag is not set but zero_point_buffer_index is 0xFFFFFFFF";
inline constexpr std::string_view kUnexpectedZeroPointText =
    "SYMMETRIC flag is set but zero_point_buffer_index is not 0xFFFFFFFF";

inline Error invalid(std::string_view text) { return Error::invalid_quantization(std::string(text)); }

// Step a of every payload reader: the block must hold the scheme's size. The
// cursor is bounded by that size and placed after the header, so its reads
// cannot run short.
Result<ByteCursor> payload_cursor(std::span<const std::uint8_t> block, std::size_t size);

// Step b: `allowed` are the flag bits the scheme defines; any other set bit is
// refused, reporting the flags as read and the scheme's reserved mask.
Result<void> check_flags(std::uint16_t flags, std::uint16_t allowed);

// Reads `count` reserved bytes, refused with `text` unless all are zero.
Result<void> read_reserved(ByteCursor& cursor, std::size_t count, std::string_view text);

Result<float> read_f32_le(ByteCursor& cursor);

// Little-endian stores into a block the caller has sized.
class SliceWriter {
 public:
  explicit SliceWriter(std::span<std::uint8_t> out, std::size_t position = 0) : out_(out), position_(position) {}

  void u8(std::uint8_t v) { out_[position_++] = v; }
  void u16_le(std::uint16_t v) { le(v); }
  void u32_le(std::uint32_t v) { le(v); }
  void zeros(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) u8(0);
  }

 private:
  template <class T>
  void le(T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::span<std::uint8_t> out_;
  std::size_t position_;
};

// A writer placed at the payload, after the header.
inline SliceWriter payload_writer(std::span<std::uint8_t> block) { return SliceWriter(block, kHeaderSize); }

}  // namespace velmir::core::quantization_block
