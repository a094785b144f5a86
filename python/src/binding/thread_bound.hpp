#pragma once
// Guards for the few objects that change after construction or must stay on one
// thread. Both are read and written only with the interpreter lock held.

#include <string_view>

#include "binding/error.hpp"

namespace velmir::py {

// The thread that made an object. A call from another thread is an internal
// failure (derived from BaseException), raised before the object is touched.
class CreatorThread {
 public:
  CreatorThread() : creator_(PyThread_get_thread_ident()) {}

  bool is_current() const { return PyThread_get_thread_ident() == creator_; }
  // Internal failure "... {class_name} is unsendable, but sent to another thread".
  void check(std::string_view class_name) const;
  // For dealloc on a foreign thread: reports the unraisable RuntimeError
  // "{class_name} is unsendable, but is being dropped on another thread" and keeps
  // any pending exception. The caller then leaks the object's contents.
  static void report_foreign_drop(std::string_view class_name) noexcept;

 private:
  unsigned long creator_;
};

// Shared or exclusive use of one object across calls that release the lock.
// A conflicting use raises RuntimeError "Already borrowed" (exclusive wanted) or
// "Already mutably borrowed" (shared wanted while exclusive).
class BorrowFlag {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : flag_(other.flag_), exclusive_(other.exclusive_) { other.flag_ = nullptr; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (flag_ != nullptr) flag_->state_ = exclusive_ ? 0 : flag_->state_ - 1;
    }

   private:
    friend class BorrowFlag;
    Guard(BorrowFlag& flag, bool exclusive) : flag_(&flag), exclusive_(exclusive) {}
    BorrowFlag* flag_;
    bool exclusive_;
  };

  Guard borrow_shared();
  Guard borrow_exclusive();
  bool is_borrowed() const { return state_ != 0; }

 private:
  int state_ = 0;  // -1 exclusive, n > 0 shared users
};

}  // namespace velmir::py
