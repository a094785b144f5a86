/*
 * Refuses an alignment that is not a power of two within inclusive bounds; the message is returned
 * as text, which FileWriter::with_options wraps in a header error.
 */
#include "velmir/io/file/types.hpp"

#include <fmt/format.h>

#include "velmir/core/buffer_handle.hpp"

namespace velmir::io {

std::expected<void, std::string> FileWriterOptions::validate() const {
  const std::uint32_t a = data_buffer_alignment;
  if (!core::is_power_of_two(a) || a < kMinDataAlignment || a > kMaxDataAlignment)
    return std::unexpected(fmt::format("data_buffer_alignment {} is invalid (must be a power of two in [{}, {}])", a,
                                       kMinDataAlignment, kMaxDataAlignment));
  return {};
}

}  // namespace velmir::io
