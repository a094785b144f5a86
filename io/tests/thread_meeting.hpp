#pragma once
// Makes "more than one thread took part" a certainty rather than a race: the
// threads that arrive wait until a second one has.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace velmir::io::testing_support {

class ThreadMeeting {
 public:
  void arrive() {
    std::unique_lock lock(mutex_);
    threads_.insert(std::this_thread::get_id());
    met_.notify_all();
    // Bounded only so that a reader that never starts a second thread fails the
    // test instead of hanging it.
    met_.wait_for(lock, std::chrono::seconds(20), [&] { return threads_.size() > 1; });
  }
  std::size_t threads() const {
    const std::lock_guard lock(mutex_);
    return threads_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable met_;
  std::set<std::thread::id> threads_;
};

}  // namespace velmir::io::testing_support
