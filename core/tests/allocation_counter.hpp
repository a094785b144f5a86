#pragma once
// Counts the calls of the global operator new made by a piece of code on the
// calling thread (allocation_counter.cpp replaces the operator for the test binary).

#include <cstddef>

namespace velmir::core::testing {

std::size_t allocations_on_this_thread();

template <class F>
std::size_t allocations_during(F&& body) {
  const std::size_t before = allocations_on_this_thread();
  body();
  return allocations_on_this_thread() - before;
}

}  // namespace velmir::core::testing
