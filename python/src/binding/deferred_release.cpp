#include "binding/deferred_release.hpp"

#include <atomic>
#include <new>

#include "binding/call_depth.hpp"

namespace velmir::py {
namespace {

struct Queued {
  PyObject* object;
  Queued* next;
};

// A lock-free stack: pushers need no lock of any kind, the drainer takes all at once.
std::atomic<Queued*> queue_head{nullptr};
std::atomic<bool> drain_scheduled{false};
std::atomic<bool> interpreter_gone{false};

int drain_from_pending_call(void*) {
  drain_scheduled.store(false, std::memory_order_release);
  CallScope scope;
  drain_deferred_releases();
  return 0;
}

void schedule_drain() {
  if (drain_scheduled.exchange(true, std::memory_order_acq_rel)) return;
  // The interpreter's pending-call table is small; when it is full the next module
  // entry drains the queue instead, and the next push tries again.
  if (Py_AddPendingCall(drain_from_pending_call, nullptr) != 0) drain_scheduled.store(false, std::memory_order_release);
}

void on_interpreter_shutdown() { interpreter_gone.store(true, std::memory_order_release); }

}  // namespace

void release_owner(PyObject* object) noexcept {
  if (object == nullptr) return;
  if (interpreter_gone.load(std::memory_order_acquire)) return;
  if (inside_module_call()) {
    Py_DECREF(object);
    return;
  }
  // Without memory for a queue node the reference is kept for good: a leak, never a
  // reference count touched without the lock.
  auto* node = new (std::nothrow) Queued{object, nullptr};
  if (node == nullptr) return;
  node->next = queue_head.load(std::memory_order_relaxed);
  while (!queue_head.compare_exchange_weak(node->next, node, std::memory_order_release, std::memory_order_relaxed)) {
  }
  schedule_drain();
}

bool deferred_releases_pending() noexcept { return queue_head.load(std::memory_order_relaxed) != nullptr; }

void drain_deferred_releases() noexcept {
  // A release may run a finalizer that queues again; loop until the queue stays empty.
  while (Queued* node = queue_head.exchange(nullptr, std::memory_order_acquire)) {
    while (node != nullptr) {
      Queued* next = node->next;
      Py_DECREF(node->object);
      delete node;
      node = next;
    }
  }
}

void watch_interpreter_shutdown() {
  static std::atomic<bool> registered{false};
  if (!registered.exchange(true)) Py_AtExit(on_interpreter_shutdown);
}

}  // namespace velmir::py
