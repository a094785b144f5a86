#include "velmir/io/stream/shared_buffer.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "velmir/io/bulk_memory.hpp"

namespace velmir::io {

namespace {
constexpr std::size_t kFirstCapacity = 4096;
// From here on the contents get a mapping of their own.
constexpr std::size_t kMappedMinimum = kHugePageHintMinimum;
}  // namespace

SharedBuffer::State::~State() {
  if (mapped)
    ::munmap(data, capacity);
  else
    std::free(data);
}

bool SharedBuffer::State::grow(std::size_t new_capacity) {
  void* grown = nullptr;
  if (new_capacity < kMappedMinimum) {
    grown = std::realloc(data, new_capacity);
    if (grown == nullptr) return false;
  } else if (mapped) {
    grown = ::mremap(data, capacity, new_capacity, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) return false;
  } else {
    grown = ::mmap(nullptr, new_capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown == MAP_FAILED) return false;
#ifdef MADV_HUGEPAGE
    // The whole mapping, so that it stays one mapping that mremap can move.
    ::madvise(grown, new_capacity, MADV_HUGEPAGE);
#endif
    if (size > 0) std::memcpy(grown, data, size);
    std::free(data);
    mapped = true;
  }
  data = static_cast<std::uint8_t*>(grown);
  capacity = new_capacity;
  return true;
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
    if (capacity - s.size < bytes.size() || !s.grow(capacity)) {
      s.failed = true;
      return std::unexpected(OsError::from_errno(ENOMEM));
    }
  }
  copy_bytes(s.data + s.size, bytes.data(), bytes.size());
  s.size += bytes.size();
  return bytes.size();
}

}  // namespace velmir::io
