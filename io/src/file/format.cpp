/*
 * Converts the container's fixed-size header and trailer to bytes and back, with integers in
 * little-endian order. Encoders append the fields to a vector and copy it into an array; parsers
 * check the magic first and then read in the same order, so a change to one side needs the same
 * change to the other.
 */
#include "velmir/io/file/format.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "section_cursor.hpp"
#include "velmir/core/byte_cursor.hpp"

namespace velmir::io {
namespace {

constexpr std::uint8_t kFileMagic[8] = {'V', 'L', 'M', 'R', 'F', 'I', 'L', 'E'};
constexpr std::uint8_t kTrailerMagic[4] = {'V', 'L', 'M', 'R'};

// Two header words that readers skip: written as 64 and all one bits.
constexpr std::uint64_t kHeaderWord20 = 64;
constexpr std::uint64_t kHeaderWord28 = ~std::uint64_t{0};

// The vector must hold at least N bytes; bytes beyond N would be dropped.
template <std::size_t N>
std::array<std::uint8_t, N> to_array(const std::vector<std::uint8_t>& bytes) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin(), N, out.begin());
  return out;
}

}  // namespace

std::array<std::uint8_t, kHeaderSize> encode_header(const FileHeader& header) {
  std::vector<std::uint8_t> bytes;
  core::ByteWriter out(bytes);
  out.bytes(kFileMagic);
  out.u8(header.version_major);
  out.u8(header.version_minor);
  out.zeros(2);
  out.u32_le(header.flags);
  out.u32_le(header.data_buffer_alignment);
  out.u64_le(kHeaderWord20);
  out.u64_le(kHeaderWord28);
  // The fields above take 36 bytes, and zeros fill the rest.
  out.zeros(kHeaderSize - out.size());
  return to_array<kHeaderSize>(bytes);
}

Result<FileHeader> parse_header(std::span<const std::uint8_t, kHeaderSize> bytes) {
  if (std::memcmp(bytes.data(), kFileMagic, sizeof kFileMagic) != 0) return std::unexpected(Error::invalid_magic());
  detail::SectionCursor cursor(bytes.subspan(sizeof kFileMagic));
  FileHeader header;
  VELMIR_TRY(header.version_major, cursor.byte());
  // Tested before the flags, so a file with a newer major version is reported as such even if it
  // also sets unknown flags.
  if (header.version_major > kVersionMajor) return std::unexpected(Error::unsupported_version(header.version_major));
  VELMIR_TRY(header.version_minor, cursor.byte());
  VELMIR_CHECK(cursor.bytes(2));
  VELMIR_TRY(header.flags, cursor.u32());
  // This equals a mask test only while the known flags fill the lowest bits without a gap.
  if (header.flags > kKnownFlags) return std::unexpected(Error::reserved_flag_bits(header.flags));
  VELMIR_TRY(header.data_buffer_alignment, cursor.u32());
  // The two skipped words and the padding are left unread.
  return header;
}

std::array<std::uint8_t, kTrailerSize> encode_trailer(const FileTrailer& trailer) {
  std::vector<std::uint8_t> bytes;
  core::ByteWriter out(bytes);
  out.u64_le(trailer.index_offset);
  out.u64_le(trailer.index_length);
  out.u64_le(trailer.kv_offset);
  out.u32_le(trailer.kv_length);
  out.u32_le(trailer.index_crc32c);
  out.u32_le(0);
  out.bytes(kTrailerMagic);
  return to_array<kTrailerSize>(bytes);
}

Result<FileTrailer> parse_trailer(std::span<const std::uint8_t, kTrailerSize> bytes) {
  // The magic is the last four bytes, checked before any offset is read.
  if (std::memcmp(bytes.data() + kTrailerSize - sizeof kTrailerMagic, kTrailerMagic, sizeof kTrailerMagic) != 0)
    return std::unexpected(Error::invalid_trailer_magic());
  detail::SectionCursor cursor(bytes);
  FileTrailer trailer;
  VELMIR_TRY(trailer.index_offset, cursor.u64());
  VELMIR_TRY(trailer.index_length, cursor.u64());
  VELMIR_TRY(trailer.kv_offset, cursor.u64());
  VELMIR_TRY(trailer.kv_length, cursor.u32());
  VELMIR_TRY(trailer.index_crc32c, cursor.u32());
  // Offsets and lengths are returned as stored, not yet compared with the file's size.
  return trailer;
}

}  // namespace velmir::io
