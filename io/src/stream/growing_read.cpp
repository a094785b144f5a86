#include "stream/growing_read.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace velmir::io::detail {

namespace {

// Descriptors are small, and vector storage is zero-filled when it grows.
constexpr std::size_t kFirstDescriptorExtent = std::size_t{64} << 10;
// Pages of an allocation are touched only as bytes arrive, so a lying size costs
// address space up to this much and no memory beyond the bytes delivered.
constexpr std::size_t kFirstBufferExtent = std::size_t{64} << 20;
// Each growth copies what has arrived; a factor of 4 keeps the copies under a
// third of the final size.
constexpr std::size_t kGrowthFactor = 4;

// How many bytes storage holding `filled` of `total` should hold next.
std::size_t next_extent(std::size_t filled, std::size_t total, std::size_t first) {
  const std::size_t grown = filled > SIZE_MAX / kGrowthFactor ? SIZE_MAX : filled * kGrowthFactor;
  return std::min(total, std::max(first, grown));
}

Error out_of_memory() { return Error::io(OsError::from_errno(ENOMEM)); }

}  // namespace

Result<std::vector<std::uint8_t>> read_with_prefix(ByteSource& source, std::span<const std::uint8_t> prefix,
                                                   std::size_t length) {
  std::vector<std::uint8_t> bytes(prefix.begin(), prefix.end());
  while (bytes.size() < length) {
    const std::size_t filled = bytes.size();
    try {
      bytes.resize(next_extent(filled, length, kFirstDescriptorExtent));
    } catch (const std::bad_alloc&) {
      return std::unexpected(out_of_memory());
    }
    VELMIR_CHECK(eof_to_unexpected(source.read_exact(std::span(bytes).subspan(filled))));
  }
  return bytes;
}

Result<SharedBytes> read_shared(ByteSource& source, std::uint64_t size) {
  if (size == 0) return SharedBytes();
  if (size > SIZE_MAX) return std::unexpected(out_of_memory());
  VELMIR_TRY(UniqueBytes storage, UniqueBytes::allocate(next_extent(0, size, kFirstBufferExtent)));
  VELMIR_CHECK(eof_to_unexpected(source.read_exact(storage.bytes())));
  while (storage.size() < size) {
    const std::size_t filled = storage.size();
    VELMIR_TRY(UniqueBytes grown, UniqueBytes::allocate(next_extent(filled, size, kFirstBufferExtent)));
    std::memcpy(grown.bytes().data(), storage.bytes().data(), filled);
    storage = std::move(grown);
    VELMIR_CHECK(eof_to_unexpected(source.read_exact(storage.bytes().subspan(filled))));
  }
  return std::move(storage).share();
}

}  // namespace velmir::io::detail
