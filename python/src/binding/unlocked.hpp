#pragma once
// Running without the interpreter lock: I/O and other long work that touches no
// Python object. While the scope lives this thread is not inside a module call,
// so references dropped meanwhile are queued instead of released.

#include "binding/call_depth.hpp"
#include "binding/python.hpp"

namespace velmir::py {

class InterpreterUnlocked {
 public:
  InterpreterUnlocked() noexcept : depth_(detail::call_depth), state_(PyEval_SaveThread()) { detail::call_depth = 0; }
  ~InterpreterUnlocked() {
    PyEval_RestoreThread(state_);
    detail::call_depth = depth_;
  }
  InterpreterUnlocked(const InterpreterUnlocked&) = delete;
  InterpreterUnlocked& operator=(const InterpreterUnlocked&) = delete;

  // Takes the lock back for the scope's lifetime inside an unlocked stretch.
  class Relocked {
   public:
    explicit Relocked(InterpreterUnlocked& outer) noexcept : outer_(outer) {
      PyEval_RestoreThread(outer_.state_);
      detail::call_depth = outer_.depth_;
    }
    ~Relocked() {
      detail::call_depth = 0;
      outer_.state_ = PyEval_SaveThread();
    }
    Relocked(const Relocked&) = delete;
    Relocked& operator=(const Relocked&) = delete;

   private:
    InterpreterUnlocked& outer_;
  };

 private:
  int depth_;
  PyThreadState* state_;
};

// Runs `work` with the lock released and returns its result. `work` must not touch
// Python objects nor throw PythonError.
template <class Work>
auto without_interpreter_lock(Work&& work) {
  InterpreterUnlocked unlocked;
  return work();
}

}  // namespace velmir::py
