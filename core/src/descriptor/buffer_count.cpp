/*
 * Checks a declared buffer count against the supplied one; an empty result means no fault.
 */
#include "velmir/core/buffer_count.hpp"

namespace velmir::core {

std::optional<BufferCountFault> buffer_count_fault(std::size_t declared, std::size_t supplied) {
  const BufferCountFault fault{declared, supplied};
  // Either condition alone is enough, and the returned fault carries both counts.
  if (fault.none_supplied() || fault.counts_differ()) return fault;
  return std::nullopt;
}

}  // namespace velmir::core
