#pragma once
// The fixed parts of a "VLMRFILE" container: header, trailer, flags and padding.

#include <array>
#include <cstdint>
#include <span>

#include "velmir/io/error.hpp"
#include "velmir/io/file/types.hpp"

namespace velmir::io {

inline constexpr std::size_t kHeaderSize = 64;
inline constexpr std::size_t kTrailerSize = 40;
inline constexpr std::uint8_t kVersionMajor = 1;
inline constexpr std::uint8_t kVersionMinor = 0;

inline constexpr std::uint32_t kFlagSortedIndex = 0x2;
inline constexpr std::uint32_t kFlagIndexCrc32c = 0x4;
inline constexpr std::uint32_t kKnownFlags = 0x7;

// Every record and the key/value section end on this boundary.
inline constexpr std::uint64_t kRecordAlignment = 8;

struct FileHeader {
  std::uint8_t version_major = kVersionMajor;
  std::uint8_t version_minor = kVersionMinor;
  std::uint32_t flags = kFlagIndexCrc32c;
  std::uint32_t data_buffer_alignment = kMinDataAlignment;
};

struct FileTrailer {
  std::uint64_t index_offset = 0;
  std::uint64_t index_length = 0;
  std::uint64_t kv_offset = 0;
  std::uint32_t kv_length = 0;
  std::uint32_t index_crc32c = 0;
};

std::array<std::uint8_t, kHeaderSize> encode_header(const FileHeader& header);
// Checks in order: magic, major version (0 and 1 accepted), reserved flag bits.
// The alignment is taken as is.
Result<FileHeader> parse_header(std::span<const std::uint8_t, kHeaderSize> bytes);

std::array<std::uint8_t, kTrailerSize> encode_trailer(const FileTrailer& trailer);
// Checks the magic only.
Result<FileTrailer> parse_trailer(std::span<const std::uint8_t, kTrailerSize> bytes);

// Zero bytes from `position` to the next multiple of `alignment` (not 0).
constexpr std::uint64_t padding_to(std::uint64_t position, std::uint64_t alignment) {
  return (alignment - position % alignment) % alignment;
}

}  // namespace velmir::io
