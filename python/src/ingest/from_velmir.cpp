/*
 * Builds a Tensor over the buffers of the capsule that an object's `__velmir__()` returns, without
 * copying their bytes. `consume` checks the capsule's name, pointers and ABI version, then renames
 * it; until that rename the list and context still belong to the capsule, and afterwards to one
 * `ConsumedCapsule` object. `tensor_from_capsule` then reads buffers and descriptor, checks that
 * their counts agree and gives each store its own reference to that object.
 * `release_before_raising` wraps the steps that hold something, so a failure drops it before the
 * exception reaches the caller.
 */
#include "ingest/from_velmir.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "abi/tensor_capsule.hpp"
#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/entry.hpp"
#include "binding/error_mapping.hpp"
#include "binding/exceptions.hpp"
#include "binding/fetched_exception.hpp"
#include "binding/interned.hpp"
#include "binding/module.hpp"
#include "export/capsule_producer.hpp"
#include "model/device/device.hpp"
#include "model/dtype/dtype.hpp"
#include "model/store/python_store.hpp"
#include "model/tensor/tensor_class.hpp"
#include "velmir/core/buffer_count.hpp"

namespace velmir::py {
namespace {

// The pending exception, set aside while code runs that must not see one.
class ParkedException {
 public:
  ParkedException() noexcept : parked_(FetchedException::take()) {}
  ~ParkedException() { parked_.restore(); }
  ParkedException(const ParkedException&) = delete;
  ParkedException& operator=(const ParkedException&) = delete;

 private:
  FetchedException parked_;
};

// Runs `work`; when it fails, `release` runs before the failure reaches the caller
// and with no exception pending, since it may run a producer's release callbacks.
template <class Work, class Release>
auto release_before_raising(Work&& work, Release&& release) {
  try {
    return work();
  } catch (const PythonError&) {
    // Its destructor runs as the rethrow leaves this block, so the Python exception is pending
    // again only after `release` has finished.
    ParkedException parked;
    release();
    throw;
  } catch (...) {
    release();
    throw;
  }
}

// A null name has two causes: an object that is no capsule, which sets an error, and a capsule
// without a name, which sets none. Clearing the error serves both. Decoding with "replace" lets a
// name that is not valid UTF-8 still appear in the message.
std::string capsule_name_for_message(PyObject* object) {
  const char* name = PyCapsule_GetName(object);
  if (name == nullptr) {
    PyErr_Clear();
    return "null or not a capsule";
  }
  Ref text = Ref::steal(PyUnicode_DecodeUTF8(name, static_cast<Py_ssize_t>(std::strlen(name)), "replace"));
  if (!text) throw PythonError{};
  return std::string(py_to_str(text.get()));
}

constexpr char kProtocolMethod[] = "__velmir__";

// obj.__velmir__(), when obj offers it.
Ref call_velmir(PyObject* obj) {
  Ref method = Ref::steal(PyObject_GetAttr(obj, interned<kProtocolMethod>()));
  if (!method) {
    // Only a missing attribute means the protocol is unsupported. Any other exception, such as one
    // raised inside a property, goes to the caller unchanged.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PythonError{};
    PyErr_Clear();
    raise(PyExc_TypeError,
          "argument does not support the __velmir__ protocol; use hasattr(obj, '__velmir__') to check before calling");
  }
  return checked(PyObject_CallNoArgs(method.get()));
}

void check_fresh_capsule(PyObject* capsule) {
  // `PyCapsule_IsValid` compares names by content and is false, with no error set, for an object
  // that is not a capsule. The slower search for a reason below therefore runs only on refusal.
  if (PyCapsule_IsValid(capsule, kTensorCapsuleName)) return;
  const std::string name = capsule_name_for_message(capsule);
  if (name == kUsedTensorCapsuleName) {
    raise(ExceptionClass::BufferError,
          "velmir_tensor capsule has already been consumed; call __velmir__() again to get a fresh capsule");
  }
  raise(ExceptionClass::BufferError, fmt::format("expected a 'velmir_tensor' PyCapsule, got '{}'", name));
}

// One entry of the producer's list, as plain values: it owns nothing, so the list must outlive its
// use. `terms` starts as what the handle says and may be replaced by `take_own_terms`.
struct BorrowedBuffer {
  std::uintptr_t address;
  std::uint64_t byte_size;
  BorrowTerms terms;
};

// A foreign handle's memory is the host's on cpu, or in a class the host reads
// (pinned, unified); the C interface has no read-only flag, so it counts as writable.
BorrowTerms foreign_terms(std::uint8_t device_byte, std::uint8_t memory_byte) {
  const auto device = core::DeviceTag::from_byte(device_byte);
  const auto memory = core::MemoryClass::from_byte(memory_byte);
  if (!device || !memory) throw InternalFailure("a buffer handle with an invalid tag");
  using MemoryKind = core::MemoryClass::Kind;
  // Example: a buffer tagged with a device other than cpu but in the HostPinned class gives
  // `host_memory` true, while `device` goes on naming that device.
  const bool host = *device == core::DeviceTag::cpu() || memory->kind() == MemoryKind::HostPinned ||
                    memory->kind() == MemoryKind::Unified;
  return {.read_only = false, .host_memory = host, .device = *device};
}

std::vector<BorrowedBuffer> read_buffers(const VelmirBufferList* list) {
  std::size_t count = 0;
  if (velmir_buffer_list_len(list, &count) != VELMIR_OK) throw InternalFailure("buffer list length unreadable");
  std::vector<BorrowedBuffer> buffers;
  // The count comes from the producer, so the allocation made up front is capped. The cap does not
  // shorten the loop, which reads all `count` entries.
  buffers.reserve(std::min<std::size_t>(count, core::kMaxBufferCount + 1));
  for (std::size_t i = 0; i < count; ++i) {
    VelmirBuffer* handle = nullptr;
    void* data = nullptr;
    std::uint64_t byte_size = 0;
    std::uint8_t device = 0;
    std::uint8_t memory = 0;
    std::int32_t status = velmir_buffer_list_get(list, i, &handle);
    // Each call runs only if those before it succeeded, so `status` keeps the first failure for
    // the message. A null handle with an OK status is refused by the same branch.
    if (status == VELMIR_OK && handle != nullptr) status = velmir_buffer_data_ptr(handle, &data);
    if (status == VELMIR_OK && handle != nullptr) status = velmir_buffer_byte_size(handle, &byte_size);
    if (status == VELMIR_OK && handle != nullptr) status = velmir_buffer_device_tag(handle, &device);
    if (status == VELMIR_OK && handle != nullptr) status = velmir_buffer_memory_class(handle, &memory);
    if (status != VELMIR_OK || handle == nullptr) {
      raise(ExceptionClass::BufferError,
            fmt::format("velmir_tensor capsule: buffer {} could not be read (status {})", i, status));
    }
    buffers.push_back({reinterpret_cast<std::uintptr_t>(data), byte_size, foreign_terms(device, memory)});
  }
  return buffers;
}

core::TensorDescriptor read_descriptor(const VelmirTensorContext* context) {
  const std::uint8_t* bytes = nullptr;
  std::size_t length = 0;
  if (velmir_tensor_context_descriptor(context, &bytes, &length) != VELMIR_OK) {
    throw InternalFailure("tensor context descriptor unreadable");
  }
  // With a null pointer the vector stays empty, and `decode` is left to judge empty input.
  std::vector<std::uint8_t> copy;
  if (bytes != nullptr) copy.assign(bytes, bytes + length);
  return core_value_or_raise(core::TensorDescriptor::decode(copy), "failed to decode descriptor");
}

// A capsule of our own producer hands on its tensor's stores, whose terms say more
// than a buffer handle can: where the bytes really are (a tensor may name a device
// while its bytes are the host's), and whether they may be written.
void take_own_terms(PyObject* obj, PyObject* capsule, std::vector<BorrowedBuffer>& buffers) {
  // Both tests are needed: `obj` must be a tensor to have a record to read, and the destructor's
  // address shows that the capsule came from this module's own producer.
  if (!is_tensor(obj) || PyCapsule_GetDestructor(capsule) != &capsule::velmir_tensor_capsule_destructor) return;
  const TensorRecord& producer = tensor_record(obj);
  for (std::size_t i = 0; i < buffers.size() && i < producer.buffer_count(); ++i) {
    const BufferStore& store = *producer.store(i);
    // Buffers and stores are paired by index, and the address confirms the pair. On a mismatch the
    // buffer keeps the terms read from its handle.
    if (store.address() != buffers[i].address) continue;
    buffers[i].terms = {
        .read_only = store.read_only(), .host_memory = store.in_host_memory(), .device = store.device()};
  }
}

// The steps after the rename: the tensor over the capsule's buffers, each store
// holding `consumed`. The capsule is dropped once nothing can fail before the tensor.
Ref tensor_from_capsule(PyObject* obj, PyObject* consumed, const VelmirBufferList* list,
                        const VelmirTensorContext* context, Ref& capsule) {
  std::vector<BorrowedBuffer> buffers = read_buffers(list);
  take_own_terms(obj, capsule.get(), buffers);
  core::TensorDescriptor descriptor = read_descriptor(context);
  // Example: a descriptor declaring 3 buffers with a capsule carrying 2 raises
  // InvalidDescriptorError. When both counts are zero they agree, and the BufferError below is
  // raised instead.
  if (const auto fault = core::buffer_count_fault(descriptor.buffers().size(), buffers.size())) {
    if (fault->counts_differ())
      raise(ExceptionClass::InvalidDescriptorError,
            fmt::format("capsule carries {} buffers but its descriptor declares {}", fault->supplied, fault->declared));
    // Before the first table entry is read: with no buffers there is none.
    raise(ExceptionClass::BufferError, "velmir_tensor capsule carries no buffers");
  }
  // The tensor's device object comes from the descriptor's first entry, while each store's terms
  // come from its buffer or from the producer's store, so the two can differ.
  const core::BufferHandle& first = descriptor.buffers().front();
  Ref dtype = dtype_to_py(descriptor.element_type());
  Ref device = device_to_py(Placement{first.device(), first.memory_class(), 0});

  std::vector<StorePtr> stores;
  stores.reserve(buffers.size());
  for (const BorrowedBuffer& buffer : buffers) {
    // `Ref::borrow` adds a reference and `release` hands it to the store's owner. Three buffers
    // thus add three references to `consumed`, beside the one `consume` holds until it returns.
    OwnerReference owner = OwnerReference::steal(Ref::borrow(consumed).release());
    stores.push_back(
        store_or_raise(BufferStore::borrow(std::move(owner), buffer.address, buffer.byte_size, buffer.terms)));
  }
  // This empties the caller's reference, which was needed until `take_own_terms` had looked at the
  // capsule's destructor. If creating the tensor fails after this, the release step in
  // `from_velmir_impl` finds nothing left to drop.
  capsule = Ref();
  // The record keeps the first store apart from the rest: of stores 0, 1 and 2, `data` takes 0 and
  // the vector keeps 1 and 2.
  StorePtr data = std::move(stores.front());
  stores.erase(stores.begin());
  return create_tensor_object(
      TensorRecord{std::move(descriptor), std::move(stores), std::move(dtype), std::move(device), std::move(data)});
}

// Steps from the capsule's test on; `capsule` is what obj.__velmir__() returned.
Ref consume(PyObject* obj, Ref& capsule) {
  check_fresh_capsule(capsule.get());
  // The pointer has to be fetched before the rename, because `PyCapsule_GetPointer` fails unless
  // the name it is given matches the capsule's current one.
  auto* list = static_cast<VelmirBufferList*>(PyCapsule_GetPointer(capsule.get(), kTensorCapsuleName));
  auto* context = static_cast<VelmirTensorContext*>(PyCapsule_GetContext(capsule.get()));
  if (list == nullptr || context == nullptr) {
    PyErr_Clear();
    raise(ExceptionClass::BufferError, "velmir_tensor capsule is malformed (null list or context)");
  }
  // Checked before the list or descriptor is read and before the rename, so a capsule of another
  // version is refused while it still owns its contents.
  std::uint32_t version = 0;
  if (velmir_tensor_context_abi_version(context, &version) != VELMIR_OK) {
    throw InternalFailure("tensor context version unreadable");
  }
  if (version != kTensorCapsuleAbiVersion) {
    raise(ExceptionClass::UnsupportedError,
          fmt::format("ABI version mismatch: capsule was produced with velmir ABI v{}, this consumer has ABI v{}; "
                      "ensure producer and consumer use the same velmir build",
                      version, kTensorCapsuleAbiVersion));
  }
  // The rename is what transfers ownership: a second attempt on the same capsule is turned away by
  // `check_fresh_capsule`. The capsule stores the name's pointer, not a copy, so the string must
  // outlive it.
  if (PyCapsule_SetName(capsule.get(), kUsedTensorCapsuleName) != 0) {
    PyErr_Clear();
    raise(PyExc_RuntimeError, "failed to mark velmir_tensor capsule as consumed");
  }

  // The list and the context are ours from here on.
  std::optional<ConsumedCapsule> parts(std::in_place, list, context, Ref::borrow(obj));
  // If `create` fails, resetting `parts` destroys whatever list and context it still holds. Once
  // they have been moved out, the destructor of `parts` finds both empty and returns at once.
  Ref consumed = release_before_raising([&] { return consumed_capsule_class.create(std::move(*parts)); },
                                        [&] { parts.reset(); });
  // Stores already built are destroyed while the failure unwinds out of `tensor_from_capsule`, so
  // dropping `consumed` here lets the list and context go before the exception continues.
  return release_before_raising([&] { return tensor_from_capsule(obj, consumed.get(), list, context, capsule); },
                                [&] { consumed = Ref(); });
}

Ref from_velmir_impl(PyObject* obj) {
  Ref capsule = call_velmir(obj);
  // A foreign capsule's destructor may run Python code, so the capsule too goes
  // before a failure is raised.
  return release_before_raising([&] { return consume(obj, capsule); }, [&] { capsule = Ref(); });
}

constexpr Param kFromVelmirParams[] = {{"obj"}};
constexpr Signature kFromVelmir{"from_velmir", kFromVelmirParams};

Ref from_velmir(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kFromVelmir, args, nargs, kwnames);
  return from_velmir_impl(bound.get(0));
}

PyMethodDef from_velmir_def{
    "from_velmir", fastcall<&from_velmir>(), kFastcall,
    "from_velmir(obj)\n--\n\n"
    "A new Tensor over the buffers of obj.__velmir__()'s \"velmir_tensor\" capsule, with\n"
    "the capsule's whole descriptor; no byte is copied. The capsule is consumed, and the\n"
    "memory it hands over stays valid while the tensor (or anything made from it) lives.\n\n"
    "Memory a buffer handle places on a device (other than in the host_pinned or unified\n"
    "class) is never read on the host: save, streams, NumPy, SciPy and printing refuse it,\n"
    "and DLPack hands it out under its device. Memory that a Tensor's own capsule hands\n"
    "over read-only (from a read-only array) stays read-only through every export; the C\n"
    "interface has no read-only flag, so memory from another producer's capsule is\n"
    "writable through exports."};

PyType_Slot consumed_capsule_slots[] = {
    {Py_tp_doc, const_cast<char*>("The buffer list and context of a consumed velmir_tensor capsule, kept while a\n"
                                  "tensor borrows its buffers.")},
    {},
};

PyType_Spec consumed_capsule_spec{"velmir.ConsumedCapsule", 0, 0, kFinalImmutableNoConstructor,
                                  consumed_capsule_slots};

}  // namespace

// Defined outside the unnamed namespace because the header declares it extern. The spec it is
// built from stands earlier in the file.
ValueClass<ConsumedCapsule> consumed_capsule_class(consumed_capsule_spec);

void register_from_velmir(PyObject* module) { add_function(module, from_velmir_def); }

}  // namespace velmir::py
