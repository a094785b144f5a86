#pragma once
// The count kept inside an object that its holders share and the last of them
// frees. It starts at 1, the reference of whoever made the object.

#include <atomic>
#include <cstddef>

namespace velmir::core {

template <class Count = std::size_t>
class ReferenceCount {
 public:
  void retain() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
  // True for the last reference: the caller then destroys the object, after
  // every other holder's use of it.
  [[nodiscard]] bool release() noexcept { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  Count count() const noexcept { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<Count> count_{1};
};

}  // namespace velmir::core
