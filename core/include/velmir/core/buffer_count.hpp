#pragma once
// Whether the buffers handed over with a descriptor are the ones its table
// declares: at least one, and exactly as many as the table has entries. Each
// consumer words the fault its own way, and some judge a missing list before
// a wrong count, others the count first; the fault carries both figures.

#include <cstddef>
#include <optional>

namespace velmir::core {

struct BufferCountFault {
  std::size_t declared;  // entries in the descriptor's buffer table
  std::size_t supplied;  // buffers read or handed over

  bool none_supplied() const { return supplied == 0; }
  bool counts_differ() const { return supplied != declared; }

  friend bool operator==(const BufferCountFault&, const BufferCountFault&) = default;
};

// Nothing when `supplied` is at least one and equals `declared`. O(1).
std::optional<BufferCountFault> buffer_count_fault(std::size_t declared, std::size_t supplied);

}  // namespace velmir::core
