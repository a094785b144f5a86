#include "velmir/io/stream/shared_buffer.hpp"

#include <cerrno>

#include "velmir/io/bulk_memory.hpp"

namespace velmir::io {

namespace {
constexpr std::size_t kFirstCapacity = 4096;
}

SharedBuffer::SharedBuffer() : state_(std::make_shared<State>()) {}

OsResult<std::size_t> SharedBuffer::write(ByteView bytes) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  if (s.failed) return std::unexpected(OsError::poisoned());
  if (bytes.empty()) return 0;
  if (bytes.size() > s.capacity - s.size) {
    // Doubling keeps appends amortised O(1); a failed growth leaves the bytes
    // written so far incomplete for the stream, so the buffer fails for good.
    std::size_t capacity = s.capacity < kFirstCapacity ? kFirstCapacity : s.capacity;
    while (capacity - s.size < bytes.size()) {
      if (capacity > SIZE_MAX / 2) {
        capacity = SIZE_MAX;
        break;
      }
      capacity *= 2;
    }
    void* grown = capacity - s.size < bytes.size() ? nullptr : std::realloc(s.data, capacity);
    if (grown == nullptr) {
      s.failed = true;
      return std::unexpected(OsError::from_errno(ENOMEM));
    }
    s.data = static_cast<std::uint8_t*>(grown);
    s.capacity = capacity;
  }
  copy_bytes(s.data + s.size, bytes.data(), bytes.size());
  s.size += bytes.size();
  return bytes.size();
}

}  // namespace velmir::io
