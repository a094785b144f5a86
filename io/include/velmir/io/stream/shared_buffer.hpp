#pragma once
// The in-memory sink: one growable byte vector behind a mutex, shared by every
// handle on it. Copying a SharedBuffer makes another handle on the same bytes, so
// a writer can own one handle as its sink while its owner keeps another to read
// what was written.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "velmir/io/byte_sink.hpp"

namespace velmir::io {

class SharedBuffer final : public ByteSink {
 public:
  // A new, empty buffer.
  SharedBuffer();

  // Appends every byte or fails; never a partial write, never a wait. Once an
  // append has failed, every write fails with "stream buffer poisoned".
  OsResult<std::size_t> write(ByteView bytes) override;
  // write_vectored stays the default: gathering gains nothing in memory, so the
  // first non-empty piece is written alone.
  OsResult<void> flush() override { return {}; }
  OsResult<void> shutdown() override { return {}; }

  // Calls `visit` with everything written so far, under the lock; with an empty
  // view once the buffer has failed. A `visit` that throws fails the buffer.
  template <class Visit>
  decltype(auto) with_bytes(Visit&& visit) const {
    std::lock_guard lock(state_->mutex);
    try {
      return visit(state_->failed ? ByteView() : ByteView(state_->data, state_->size));
    } catch (...) {
      state_->failed = true;
      throw;
    }
  }

 private:
  // Small contents live in the malloc heap; large ones in a mapping of their own,
  // hinted for huge pages and grown with mremap, which moves page tables instead
  // of bytes.
  struct State {
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State();

    // Moves the contents into a block of `new_capacity` bytes; false, with the
    // state unchanged, when there is no memory for it.
    bool grow(std::size_t new_capacity);

    mutable std::mutex mutex;
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
    bool mapped = false;
    mutable bool failed = false;
  };

  std::shared_ptr<State> state_;
};

}  // namespace velmir::io
