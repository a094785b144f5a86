// The binding layer inside an embedded interpreter: what no Python test can reach
// before the classes that use it exist.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/deferred_release.hpp"
#include "binding/entry.hpp"
#include "binding/error_mapping.hpp"
#include "binding/exceptions.hpp"
#include "binding/held_buffer.hpp"
#include "binding/thread_bound.hpp"
#include "binding/type.hpp"
#include "binding/unlocked.hpp"
#include "embedded_python.hpp"
#include "export/capsule_producer.hpp"
#include "model/store/python_store.hpp"
#include "model/tensor/tensor_class.hpp"
#include "velmir.h"

namespace velmir::py {
namespace {

// Drives deferred release, argument binding, converters, value classes, guards, error mapping,
// stores and capsules directly from C++. Failures are captured with failure_of or take_pending and
// compared by exception type and text. Ownership tests read Py_REFCNT once as a baseline and
// compare it after the step under test, so a temporary reference left alive between the two
// readings would break them. Tests that use a second thread release the interpreter lock with
// InterpreterUnlocked and join inside that scope. Passing the no-op here to entry lets a test see
// what entering the module does by itself.
Ref noop(PyObject*) { return Ref::borrow(Py_None); }

// The extra Py_INCREF is the reference that release_owner consumes: the count goes from 2 to 1,
// and the Ref still keeps the list alive for the final reading.
TEST(DeferredRelease, DropsAtOnceInsideACall) {
  Ref object = checked(PyList_New(0));
  Py_INCREF(object.get());
  const Py_ssize_t before = Py_REFCNT(object.get());
  {
    CallScope scope;
    release_owner(object.get());
  }
  EXPECT_EQ(Py_REFCNT(object.get()), before - 1);
}

// The worker thread is in no module call, so its release is only queued: the count stays at the
// baseline until entry runs, then falls by one.
TEST(DeferredRelease, QueuesFromAnotherThreadUntilTheNextEntry) {
  Ref object = checked(PyList_New(0));
  Py_INCREF(object.get());
  const Py_ssize_t before = Py_REFCNT(object.get());
  {
    InterpreterUnlocked unlocked;
    // The join finishes the worker's release before the count is read; the lock is held again once
    // this scope ends.
    std::thread([&] { release_owner(object.get()); }).join();
  }
  EXPECT_EQ(Py_REFCNT(object.get()), before);
  EXPECT_TRUE(deferred_releases_pending());
  PyObject* result = entry<&noop>(nullptr);
  // entry hands back an owned raw pointer, or null on failure, which Py_XDECREF accepts.
  Py_XDECREF(result);
  EXPECT_EQ(Py_REFCNT(object.get()), before - 1);
}

// Same queueing as above, but with no module entry afterwards, so the interpreter's pending call
// has to do the drop.
TEST(DeferredRelease, QueuedReferenceIsDroppedByThePendingCall) {
  Ref object = checked(PyList_New(0));
  Py_INCREF(object.get());
  const Py_ssize_t before = Py_REFCNT(object.get());
  {
    InterpreterUnlocked unlocked;
    std::thread([&] { release_owner(object.get()); }).join();
  }
  // Pending calls run while the interpreter evaluates bytecode, so a plain loop gives the queued
  // one its chance.
  exec("for _ in range(1000): pass");
  EXPECT_EQ(Py_REFCNT(object.get()), before - 1);
}

// Releasing the lock also suspends the surrounding call, and relocking restores it: the flag reads
// true, false, true, true. Relocked is declared after the scope it refers to, so it is destroyed
// first and the nesting unwinds in order.
TEST(DeferredRelease, TheUnlockedScopeLeavesTheCallAndReturns) {
  CallScope scope;
  EXPECT_TRUE(inside_module_call());
  {
    InterpreterUnlocked unlocked;
    EXPECT_FALSE(inside_module_call());
    InterpreterUnlocked::Relocked relocked(unlocked);
    EXPECT_TRUE(inside_module_call());
  }
  EXPECT_TRUE(inside_module_call());
}

Ref throws_bad_alloc(PyObject*) { throw std::bad_alloc(); }
Ref throws_internal(PyObject*) { throw InternalFailure("broken invariant"); }
Ref throws_python(PyObject*) { raise(PyExc_KeyError, "k"); }
// Returns Py_ssize_t instead of Ref, so entry has to signal failure with -1 rather than a null
// pointer.
Py_ssize_t length_failing(PyObject*) { throw InternalFailure("no length"); }

// Each pending exception is taken before the next call, so that one failure cannot be mistaken for
// the following one.
TEST(Entry, MapsEachFailureToItsException) {
  EXPECT_EQ(entry<&throws_bad_alloc>(nullptr), nullptr);
  EXPECT_EQ(take_pending().type, PyExc_MemoryError);
  EXPECT_EQ(entry<&throws_internal>(nullptr), nullptr);
  Pending internal = take_pending();
  EXPECT_EQ(internal.type, internal_failure_class());
  EXPECT_EQ(internal.text, "broken invariant");
  EXPECT_EQ(entry<&throws_python>(nullptr), nullptr);
  EXPECT_EQ(take_pending().type, PyExc_KeyError);
  EXPECT_EQ(entry<&length_failing>(nullptr), -1);
  EXPECT_EQ(take_pending().type, internal_failure_class());
}

// Nineteen parameters, indexes 0 to 18; the last is keyword-only, which leaves 18 that may be
// given by position.
constexpr Param kManyParams[] = {{"p0"},  {"p1"},  {"p2"},  {"p3"},  {"p4"},  {"p5"},  {"p6"},
                                 {"p7"},  {"p8"},  {"p9"},  {"p10"}, {"p11"}, {"p12"}, {"p13"},
                                 {"p14"}, {"p15"}, {"p16"}, {"p17"}, {"p18", Presence::NoneIsAbsent, true}};
constexpr Signature kMany{"many", kManyParams};
// The parameter count is part of the signature's type, deduced from the array, so a miscount fails
// at compile time.
static_assert(std::is_same_v<decltype(kMany), const Signature<19>>);

// The tuple supplies 0 to 17 by position, so index 17 holds 17, and the keyword dictionary fills
// index 18.
TEST(Arguments, BindsMoreThanSixteenParameters) {
  Ref args = run("tuple(range(18))");
  Ref kwargs = run("{'p18': 'last'}");
  const auto bound = Arguments::bind(kMany, args.get(), kwargs.get());
  EXPECT_EQ(bound.convert(17, py_to_int<int>), 17);
  EXPECT_EQ(bound.convert(18, py_to_str), "last");
  const Pending past = failure_of([&] {
    try {
      // Index 19 is one past the last parameter. The C++ exception it throws is turned into a
      // Python one so that failure_of can return it as a Pending.
      bound.get(19);
    } catch (const InternalFailure&) {
      raise(PyExc_IndexError, "past");
    }
  });
  EXPECT_EQ(past.type, PyExc_IndexError);
}

// The nineteenth value would land on p18, which takes no positional value; the limit in the
// message therefore counts 18, not 19.
TEST(Arguments, KeywordOnlyParameterIsNotPositional) {
  Ref args = run("tuple(range(19))");
  const Pending surplus = failure_of([&] { Arguments::bind(kMany, args.get(), nullptr); });
  EXPECT_EQ(surplus.type, PyExc_TypeError);
  EXPECT_EQ(surplus.text, "many() takes at most 18 positional arguments (19 given)");
}

TEST(Converters, StrictBoolRealSequenceOptional) {
  EXPECT_TRUE(py_to_bool_strict(Py_True));
  EXPECT_FALSE(py_to_bool_strict(Py_False));
  Ref one = run("1");
  // An int is refused even when it is 1, while the real converter below accepts the same object as
  // 1.0.
  EXPECT_EQ(failure_of([&] { py_to_bool_strict(one.get()); }).text, "'int' object is not an instance of 'bool'");
  EXPECT_EQ(py_to_real(one.get()), 1.0);
  Ref half = run("0.5");
  EXPECT_EQ(py_to_real(half.get()), 0.5);
  Ref text = run("'abc'");
  EXPECT_EQ(failure_of([&] { py_to_real(text.get()); }).type, PyExc_TypeError);
  // Python itself treats a str as a sequence; the converter refuses it, so a string is not taken
  // apart into characters.
  EXPECT_EQ(failure_of([&] { py_to_sequence(text.get()); }).text, "'str' object is not a sequence");
  EXPECT_EQ(failure_of([&] { py_to_sequence(one.get()); }).text, "'int' object is not a sequence");
  // The Ref returned by run dies at the end of this statement, so items has to own what it refers
  // to.
  Ref items = py_to_sequence(run("range(3)").get());
  EXPECT_EQ(sequence_items(items.get(), py_to_optional<py_to_int<int>>), (std::vector<std::optional<int>>{0, 1, 2}));
  Ref with_none = py_to_sequence(run("[None, 4]").get());
  EXPECT_EQ(sequence_items(with_none.get(), py_to_optional<py_to_int<int>>),
            (std::vector<std::optional<int>>{std::nullopt, 4}));
}

// The conditional form reports an unsuitable object as an empty result, whether it has no buffer
// or a strided one such as [::2]; acquire raises TypeError instead.
TEST(Converters, HeldBufferTakesContiguousBytesOnly) {
  for (const char* expression : {"b'abc'", "bytearray(b'abc')", "memoryview(b'abc')"}) {
    Ref object = run(expression);
    auto held = HeldBuffer::acquire_if_contiguous(object.get());
    ASSERT_TRUE(held) << expression;
    EXPECT_EQ(std::string(held->bytes().begin(), held->bytes().end()), "abc");
  }
  for (const char* expression : {"memoryview(b'abcdef')[::2]", "3", "'abc'", "[1, 2]"}) {
    Ref object = run(expression);
    EXPECT_FALSE(HeldBuffer::acquire_if_contiguous(object.get())) << expression;
    // No exception may stay pending after an empty result, or it would surface in some later,
    // unrelated call.
    EXPECT_EQ(PyErr_Occurred(), nullptr);
  }
  Ref number = run("3");
  EXPECT_EQ(failure_of([&] { HeldBuffer::acquire(number.get()); }).type, PyExc_TypeError);
}

// A bytearray cannot be resized while a buffer export is live, so extend fails inside the scope
// and succeeds once the held buffer is dropped.
TEST(Converters, HeldBufferKeepsTheExportUntilDropped) {
  Ref array = run("bytearray(b'abc')");
  {
    auto held = HeldBuffer::acquire(array.get());
    EXPECT_EQ(PyObject_CallMethod(array.get(), "extend", "y", "d"), nullptr);
    EXPECT_EQ(take_pending().type, PyExc_BufferError);
  }
  Ref done = checked(PyObject_CallMethod(array.get(), "extend", "y", "d"));
}

// A payload with a destructor, in a base class and a final subclass.
int destroyed = 0;
// Counts every destructor run, including those of moved-from temporaries.
struct Counted {
  std::string text;
  Counted(std::string t) : text(std::move(t)) {}
  // Declaring a destructor suppresses the implicit move constructor, so it is requested here; this
  // in turn deletes copying, and the payload can only be moved.
  Counted(Counted&& other) noexcept = default;
  ~Counted() { ++destroyed; }
};

// Declared ahead of its definition because the property table names it as a template argument,
// while the definition needs the spec that leads back to that table.
extern ValueClass<Counted> base_class;
Ref text_of(const Counted& counted) { return str_to_py(counted.text); }
// PyType_GetName returns a new reference, so it is stolen rather than borrowed.
Ref class_name_of(PyObject* self) { return Ref::steal(PyType_GetName(Py_TYPE(self))); }
PyGetSetDef base_properties[] = {
    property<Counted, base_class, &text_of>("text", "The payload's text."),
    object_property<&class_name_of>("class_name", "The object's class name."),
    {},
};
PyType_Slot base_slots[] = {{Py_tp_getset, base_properties}, {0, nullptr}};
PyType_Spec base_spec{"velmir_test.Base", 0, 0, kSubclassableBase, base_slots};
ValueClass<Counted> base_class(base_spec);
PyType_Slot leaf_slots[] = {{0, nullptr}};
PyType_Spec leaf_spec{"velmir_test.Leaf", 0, 0, kFinalImmutableNoConstructor, leaf_slots};
// Built on base_class, which is defined earlier in this file and therefore constructed first.
ValueClass<Counted> leaf_class(leaf_spec, base_class);

TEST(ValueClass, FinalSubclassOfABaseRunsThePayloadDestructor) {
  destroyed = 0;
  {
    // A hundred characters exceed the small-string storage of common standard libraries, so the
    // payload owns heap memory that a skipped destructor would leak.
    Ref leaf = leaf_class.create(Counted(std::string(100, 'x')));
    EXPECT_TRUE(base_class.is_instance(leaf.get()));
    EXPECT_TRUE(leaf_class.is_instance(leaf.get()));
    EXPECT_EQ(base_class.value(leaf.get()).text.size(), 100u);
    Ref text = checked(PyObject_GetAttrString(leaf.get(), "text"));
    EXPECT_EQ(py_to_str(text.get()), std::string(100, 'x'));
    Ref name = checked(PyObject_GetAttrString(leaf.get(), "class_name"));
    EXPECT_EQ(py_to_str(name.get()), "Leaf");
    // Creating the leaf already destroyed moved-from temporaries; resetting here leaves just the
    // payload inside the object to be counted.
    destroyed = 0;
  }
  EXPECT_EQ(destroyed, 1);
}

// Leaf refuses subclassing and Base allows it, yet calling Base, Leaf or a Python subclass of Base
// raises TypeError, so objects come only from create in C++.
TEST(ValueClass, PythonMaySubclassTheBaseButNotTheLeafNorInstantiateEither) {
  // Both calls return borrowed references, so the Ref takes one of its own.
  Ref globals = Ref::borrow(PyModule_GetDict(PyImport_AddModule("__main__")));
  ASSERT_EQ(PyDict_SetItemString(globals.get(), "Base", base_class.type_object()), 0);
  ASSERT_EQ(PyDict_SetItemString(globals.get(), "Leaf", leaf_class.type_object()), 0);
  Ref derived = run("type('Derived', (Base,), {})");
  ASSERT_TRUE(derived) << take_pending().text;
  // A failed run returns an empty Ref and leaves the exception pending for take_pending on the
  // next line.
  EXPECT_EQ(run("type('Sub', (Leaf,), {})").get(), nullptr);
  EXPECT_EQ(take_pending().type, PyExc_TypeError);
  for (const char* call : {"Base()", "Leaf()", "type('D2', (Base,), {})()"}) {
    EXPECT_EQ(run(call).get(), nullptr) << call;
    EXPECT_EQ(take_pending().type, PyExc_TypeError) << call;
  }
}

// Shape {0} means no elements and so no bytes, which is why a zero-length buffer with alignment 1
// satisfies the descriptor.
core::TensorDescriptor empty_float32_vector() {
  auto buffer = core::BufferHandle::create(0, 1, core::DeviceTag::cpu(), core::SyncMode::ProducerSynced).value();
  return core::TensorDescriptor::create({.element_type = core::ElementType::named(core::ElementType::Kind::Float32),
                                         .shape = {0},
                                         .layout = core::RowMajorLayout{},
                                         .buffers = {buffer}})
      .value();
}

// Builds the cycle owner, tensor, store, owner. The collector can follow the last link only
// because TensorRecord::traverse visits the store's owner.
TEST(Tensor, CycleThroughABorrowedOwnerIsCollected) {
  CallScope scope;
  exec("import gc, weakref\nclass Owner: pass\nowner = Owner()\nalive = weakref.ref(owner)");
  Ref owner = run("owner");
  static const std::uint8_t memory[1] = {};
  // The owner's reference moves from the Ref into the store, and the borrowed array is static so
  // that its address outlives the tensor.
  StorePtr store = store_or_raise(
      BufferStore::borrow(OwnerReference::steal(owner.release()), reinterpret_cast<std::uintptr_t>(memory), 0));
  // The store must be moved: traverse reports an owner only when the store's use count is 1, so a
  // copy kept here would hide the cycle from the collector.
  Ref tensor = create_tensor_object(TensorRecord{empty_float32_vector(), {}, Ref(), Ref(), std::move(store)});
  EXPECT_TRUE(is_tensor(tensor.get()));
  EXPECT_EQ(tensor_record(tensor.get()).data->owner(), run("owner").get());
  Ref globals = Ref::borrow(PyModule_GetDict(PyImport_AddModule("__main__")));
  ASSERT_EQ(PyDict_SetItemString(globals.get(), "tensor", tensor.get()), 0);
  // A reference still held from C++ would count as an outside one and keep the whole cycle alive
  // through the collection.
  tensor = Ref();
  exec("owner.tensor = tensor\ndel owner, tensor\ngc.collect()");
  // A weak reference returns None once its object is gone, so True proves that the owner was
  // freed.
  Ref alive = run("alive() is None");
  EXPECT_EQ(alive.get(), Py_True);
}

TEST(Tensor, HashIsRefused) {
  CallScope scope;
  Ref tensor = create_tensor_object(
      TensorRecord{empty_float32_vector(), {}, Ref(), Ref(), store_or_raise(BufferStore::empty())});
  EXPECT_EQ(PyObject_Hash(tensor.get()), -1);
  const Pending refused = take_pending();
  EXPECT_EQ(refused.type, PyExc_TypeError);
  EXPECT_EQ(refused.text, "unhashable type: 'Tensor'");
}

// Shared borrows may overlap but exclude an exclusive one, and the reverse; each guard gives its
// borrow back at the end of its block.
TEST(Guards, BorrowFlagAndCreatorThread) {
  BorrowFlag flag;
  {
    auto shared = flag.borrow_shared();
    auto second = flag.borrow_shared();
    EXPECT_EQ(failure_of([&] { flag.borrow_exclusive(); }).text, "Already borrowed");
  }
  {
    auto exclusive = flag.borrow_exclusive();
    EXPECT_EQ(failure_of([&] { flag.borrow_shared(); }).text, "Already mutably borrowed");
  }
  EXPECT_FALSE(flag.is_borrowed());

  CreatorThread creator;
  creator.check("velmir::stream::StreamReader");
  std::string message;
  {
    InterpreterUnlocked unlocked;
    std::thread([&] {
      // An exception leaving a std::thread function terminates the process, so it is caught here
      // and only its text is carried out; the join makes that text visible to the test.
      try {
        creator.check("velmir::stream::StreamReader");
      } catch (const InternalFailure& failure) {
        message = failure.what();
      }
    }).join();
  }
  EXPECT_NE(message.find("velmir::stream::StreamReader is unsendable, but sent to another thread"), std::string::npos);
}

TEST(ErrorMapping, CoreAndIoErrorsBecomeTheModuleExceptions) {
  const core::Error core_error = core::Error::invalid_shape("bad");
  // The same core error takes its exception class from the function that raises it:
  // InvalidDescriptorError here, BufferError through raise_buffer_parameters_error.
  const Pending bare = failure_of([&] { raise_core_error(core_error); });
  EXPECT_EQ(bare.type, exception_class(ExceptionClass::InvalidDescriptorError));
  EXPECT_EQ(bare.text, core_error.display());
  const Pending prefixed = failure_of([&] { raise_core_error(core_error, "invalid tensor descriptor"); });
  EXPECT_EQ(prefixed.text, "invalid tensor descriptor: " + core_error.display());
  const Pending parameters = failure_of([&] { raise_buffer_parameters_error(core_error); });
  EXPECT_EQ(parameters.type, exception_class(ExceptionClass::BufferError));
  EXPECT_EQ(parameters.text, "invalid buffer parameters: " + core_error.display());

  // An io error that wraps a core error keeps the core mapping, and the StreamError fallback is
  // not used; the plain end-of-file error below does take its fallback.
  const Pending carried = failure_of(
      [&] { raise_io_error(io::Error(core_error), raise_io_display<ExceptionClass::StreamError>); });
  EXPECT_EQ(carried.type, exception_class(ExceptionClass::InvalidDescriptorError));
  const io::Error eof = io::Error::unexpected_eof();
  const Pending other = failure_of([&] { raise_io_error(eof, raise_io_display<ExceptionClass::FileError>); });
  EXPECT_EQ(other.type, exception_class(ExceptionClass::FileError));
  EXPECT_EQ(other.text, eof.display());
}

TEST(Stores, FailuresBecomeTheirExceptions) {
  CallScope scope;
  const std::uint8_t memory[8] = {};
  // Setting the lowest bit gives an odd address, at most one byte into the array, so the four
  // bytes named below still lie within its eight.
  const auto misaligned = reinterpret_cast<std::uintptr_t>(memory) | 1;
  Ref owner = run("object()");
  const Py_ssize_t before = Py_REFCNT(owner.get());
  // CopyMode::Never rules out realigning by a copy, so the misaligned address has to be refused.
  const Pending refused = failure_of(
      [&] { ingest_or_raise(misaligned, 4, Ref::borrow(owner.get()), CopyMode::Never, "values"); });
  EXPECT_EQ(refused.type, exception_class(ExceptionClass::CopyRequiredError));
  // The literal is 47 characters long, so only the start of the message is fixed.
  EXPECT_EQ(refused.text.substr(0, 47), "values is 1-byte aligned, below the 64-byte min");
  // The refused call was given its own reference to the owner and must have dropped it.
  EXPECT_EQ(Py_REFCNT(owner.get()), before);
  // The length is one above the limit and far beyond the real array, so the refusal has to come
  // before any byte is read.
  EXPECT_THROW(store_or_raise(BufferStore::from_slice({reinterpret_cast<const std::uint8_t*>(memory), kMaxOwnedLength + 1})),
               InternalFailure);
  EXPECT_EQ(py_to_copy_mode(Py_None), CopyMode::IfNeeded);
  EXPECT_EQ(py_to_copy_mode(Py_True), CopyMode::Always);
  EXPECT_EQ(py_to_copy_mode(Py_False), CopyMode::Never);
}

// A composite head has no buffer-table entries; no Python class makes such a Tensor yet.
TEST(Capsule, CompositeHeadIsRefusedAndKeepsNoReference) {
  CallScope scope;
  core::TensorDescriptor head =
      core::TensorDescriptor::create({.element_type = core::ElementType::named(core::ElementType::Kind::Float32),
                                      .shape = {4},
                                      .layout = core::CompositeLayout{core::CompositionRule::group(), 2},
                                      .buffers = {}})
          .value();
  Ref tensor = create_tensor_object(TensorRecord{std::move(head), {}, Ref(), Ref(), *BufferStore::empty()});
  const Py_ssize_t before = Py_REFCNT(tensor.get());
  const Pending refused = failure_of([&] { tensor_velmir(tensor.get(), nullptr, 0, nullptr); });
  EXPECT_EQ(refused.type, exception_class(ExceptionClass::BufferError));
  EXPECT_EQ(refused.text, "tensor has no buffer handles; cannot produce a native protocol capsule");
  EXPECT_EQ(Py_REFCNT(tensor.get()), before);
}

CapsuleBuffer cpu_capsule_buffer(std::uint64_t address, std::uint64_t byte_size, std::uint32_t alignment) {
  return {address, byte_size, alignment, core::MemoryClass::standard(), core::DeviceTag::cpu(),
          core::SyncMode::ProducerSynced};
}

// Each attempt passes in a fresh owner reference, and the single count at the end shows that none
// of the three refusals kept one.
TEST(Capsule, BuildRefusalsDropTheOwnerReference) {
  CallScope scope;
  Ref owner = run("object()");
  const Py_ssize_t before = Py_REFCNT(owner.get());
  const core::TensorDescriptor descriptor = empty_float32_vector();
  // The descriptor declares one buffer, so two entries trigger the count mismatch.
  const CapsuleBuffer two[] = {cpu_capsule_buffer(1, 0, 1), cpu_capsule_buffer(1, 0, 1)};
  const Pending none = failure_of([&] { build_capsule(Ref::borrow(owner.get()), descriptor, {}); });
  EXPECT_EQ(none.type, exception_class(ExceptionClass::BufferError));
  EXPECT_EQ(none.text, "tensor has no buffers; cannot produce a native protocol capsule");
  const Pending surplus = failure_of([&] { build_capsule(Ref::borrow(owner.get()), descriptor, two); });
  EXPECT_EQ(surplus.type, exception_class(ExceptionClass::InvalidDescriptorError));
  EXPECT_EQ(surplus.text, "descriptor declares 1 buffers but 2 were supplied");
  // A buffer the C interface refuses: non-empty and aligned below 64.
  const CapsuleBuffer misaligned = cpu_capsule_buffer(8, 8, 8);
  // Two float32 values take 8 bytes, and the handle declares alignment 64, so the descriptor is
  // accepted; the refusal comes from the supplied buffer, which declares 8.
  const core::TensorDescriptor eight =
      core::TensorDescriptor::create(
          {.element_type = core::ElementType::named(core::ElementType::Kind::Float32),
           .shape = {2},
           .layout = core::RowMajorLayout{},
           .buffers = {core::BufferHandle::create(8, 64, core::DeviceTag::cpu(), core::SyncMode::ProducerSynced)
                           .value()}})
          .value();
  const Pending handle = failure_of([&] { build_capsule(Ref::borrow(owner.get()), eight, {&misaligned, 1}); });
  EXPECT_EQ(handle.text, "failed to create VelmirBuffer handle (status -3)");
  EXPECT_EQ(Py_REFCNT(owner.get()), before);
}

TEST(Capsule, OwnerReleasedWithoutTheLockWaitsForTheNextEntry) {
  CallScope scope;
  Ref owner = run("object()");
  const Py_ssize_t before = Py_REFCNT(owner.get());
  const CapsuleBuffer empty = cpu_capsule_buffer(1, 0, 1);
  Ref capsule = build_capsule(Ref::borrow(owner.get()), empty_float32_vector(), {&empty, 1});
  EXPECT_EQ(Py_REFCNT(owner.get()), before + 1);
  auto* context = static_cast<VelmirTensorContext*>(PyCapsule_GetContext(capsule.get()));
  // The thread below destroys the context directly, so the capsule must stop pointing at it before
  // it is dropped itself.
  ASSERT_EQ(PyCapsule_SetContext(capsule.get(), nullptr), 0);
  {
    InterpreterUnlocked unlocked;
    std::thread([&] { velmir_tensor_context_destroy(&context); }).join();
  }
  // Destroying the context on a thread without the lock only queues the owner's release; the count
  // falls back at the entry below, even though this test is already inside a CallScope.
  EXPECT_EQ(Py_REFCNT(owner.get()), before + 1);
  PyObject* result = entry<&noop>(nullptr);
  Py_XDECREF(result);
  EXPECT_EQ(Py_REFCNT(owner.get()), before);
}

}  // namespace
}  // namespace velmir::py
