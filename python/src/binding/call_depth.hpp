#pragma once
// Whether the current thread is inside one of the module's own calls, and so holds
// the interpreter lock: a per-thread depth kept by the entry wrapper and by the
// dealloc adapter, set to zero while a call runs with the lock released.

namespace velmir::py {

namespace detail {
inline thread_local int call_depth = 0;
}

// True when a reference may be dropped right now on this thread.
inline bool inside_module_call() { return detail::call_depth > 0; }

// Marks a stretch of code that the interpreter entered with the lock held:
// entry points, dealloc, and callbacks of ours that the interpreter runs.
class CallScope {
 public:
  CallScope() noexcept { ++detail::call_depth; }
  ~CallScope() { --detail::call_depth; }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
};

}  // namespace velmir::py
