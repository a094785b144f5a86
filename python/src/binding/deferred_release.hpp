#pragma once
// Dropping a Python reference from code that may not hold the interpreter lock
// (a DLPack deleter, a store released from C or from an I/O thread).

#include "binding/python.hpp"

namespace velmir::py {

// Takes over one strong reference to `object` (nullptr is ignored). Inside one of
// the module's calls it is dropped at once; otherwise it is queued without touching
// the object, and released at the next module entry or by a pending call that the
// interpreter runs on its own. After the interpreter has shut down nothing is
// dropped. Safe on any thread, with or without the lock.
void release_owner(PyObject* object) noexcept;

// Drops every queued reference. Needs the lock; the entry wrapper and the dealloc
// adapter call it, so nothing else needs to.
void drain_deferred_releases() noexcept;

// Cheap test for the entry wrapper: is anything queued?
bool deferred_releases_pending() noexcept;

// Registers the interpreter-shutdown hook; called once by the module's exec step.
void watch_interpreter_shutdown();

}  // namespace velmir::py
