#pragma once
// Exact reads of lengths that come from the stream itself. Storage grows as the
// bytes arrive, so a length that promises more than the source delivers ends in
// UnexpectedEof after at most a bounded first allocation, never in one of the
// declared size.

#include <cstdint>
#include <span>
#include <vector>

#include "velmir/io/byte_source.hpp"
#include "velmir/io/error.hpp"
#include "velmir/io/shared_bytes.hpp"

namespace velmir::io::detail {

// `prefix` followed by the next `length - prefix.size()` bytes of the source.
Result<std::vector<std::uint8_t>> read_with_prefix(ByteSource& source, std::span<const std::uint8_t> prefix,
                                                   std::size_t length);

// The next `size` bytes of the source as one shared buffer. A buffer no larger
// than the first extent is read straight into its final allocation; a larger one
// is moved into a bigger allocation each time the current one fills.
Result<SharedBytes> read_shared(ByteSource& source, std::uint64_t size);

}  // namespace velmir::io::detail
