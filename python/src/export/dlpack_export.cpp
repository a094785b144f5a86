/*
 * Exports a dense tensor as a versioned DLPack capsule and reports its DLPack device. Both
 * __dlpack__ and the internal export go through export_with, which checks synchronisation, layout
 * and device placement, and then build_capsule, which checks element type, strides and extents
 * before it allocates anything. The result is one heap block holding the DLPack struct, the arrays
 * it points to, and either a reference to the tensor or a copy of its bytes. That block is freed
 * once, by the deleter, which the consumer calls after taking the capsule and the capsule's
 * destructor calls if nobody took it.
 */
#include "export/dlpack_export.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "binding/args.hpp"
#include "binding/call_depth.hpp"
#include "binding/convert.hpp"
#include "binding/deferred_release.hpp"
#include "binding/exceptions.hpp"
#include "model/device/device.hpp"
#include "model/dtype/dtype_traits.hpp"
#include "model/store/python_store.hpp"
#include "model/tensor/host_memory.hpp"
#include "model/tensor/tensor_class.hpp"
#include "velmir/core/dlpack_data_type.hpp"
#include "velmir/core/element_strides.hpp"
#include "velmir/core/extent_rule.hpp"
#include "velmir/core/layout_traits.hpp"

namespace velmir::py {
namespace {

using DeviceKind = core::DeviceTag::Kind;
using MemoryKind = core::MemoryClass::Kind;
using dlpack::DeviceType;

// One row per device kind and memory class; a row without a memory class matches
// every class, and the first matching row decides.
struct DeviceRow {
  DeviceKind kind;
  std::optional<MemoryKind> memory;
  std::optional<DeviceType> type;  // none: refused with `refusal`
  // Set in each row whose type is empty, because device_to_dlpack passes it straight to raise;
  // null in the others.
  const char* refusal = nullptr;
};

constexpr char kCudaRefusal[] = "CUDA PEER/Private memory has no DLPack equivalent; use __velmir__ instead";
constexpr char kRocmRefusal[] = "ROCm UNIFIED/PEER/Private memory has no DLPack equivalent; use __velmir__ instead";
constexpr char kVulkanRefusal[] = "Vulkan PEER memory has no DLPack equivalent; use __velmir__ instead";
constexpr char kLevelZeroRefusal[] = "Level Zero PEER memory has no DLPack equivalent; use __velmir__ instead";
constexpr char kPrivateRefusal[] = "private device tags have no DLPack mapping; use __velmir__ instead";

// Rows for one memory class must stand before the catch-all row of the same device kind, which
// would otherwise hide them. CUDA HostPinned passes over the Standard row and stops at CudaHost,
// while CUDA Peer matches none of the three specific rows and ends at the refusal. Vulkan works
// the other way round: Peer is refused first and the rest is accepted.
constexpr DeviceRow kDeviceRows[] = {
    {DeviceKind::Cpu, std::nullopt, DeviceType::Cpu},
    {DeviceKind::Cuda, MemoryKind::Standard, DeviceType::Cuda},
    {DeviceKind::Cuda, MemoryKind::HostPinned, DeviceType::CudaHost},
    {DeviceKind::Cuda, MemoryKind::Unified, DeviceType::CudaManaged},
    {DeviceKind::Cuda, std::nullopt, std::nullopt, kCudaRefusal},
    {DeviceKind::Rocm, MemoryKind::Standard, DeviceType::Rocm},
    {DeviceKind::Rocm, MemoryKind::HostPinned, DeviceType::RocmHost},
    {DeviceKind::Rocm, std::nullopt, std::nullopt, kRocmRefusal},
    {DeviceKind::Metal, std::nullopt, DeviceType::Metal},
    {DeviceKind::Vulkan, MemoryKind::Peer, std::nullopt, kVulkanRefusal},
    {DeviceKind::Vulkan, std::nullopt, DeviceType::Vulkan},
    {DeviceKind::Webgpu, std::nullopt, DeviceType::WebGpu},
    {DeviceKind::Hexagon, std::nullopt, DeviceType::Hexagon},
    {DeviceKind::LevelZero, MemoryKind::Peer, std::nullopt, kLevelZeroRefusal},
    {DeviceKind::LevelZero, std::nullopt, DeviceType::OneApi},
    {DeviceKind::Opencl, std::nullopt, DeviceType::OpenCl},
    {DeviceKind::Private, std::nullopt, std::nullopt, kPrivateRefusal},
};

using ElementKind = core::ElementType::Kind;

// Why each element type without a DLPack code has none.
struct RefusalRow {
  // Both bounds are inclusive and compared in enumerator order, so a kind inserted between them in
  // the enum takes on this row's reason.
  ElementKind first;
  ElementKind last;
  const char* reason;
};

constexpr RefusalRow kTypeRefusals[] = {
    {ElementKind::Bool, ElementKind::Bool, "bool is 1-bit packed in Velmir but 1-byte in DLPack"},
    {ElementKind::Float8E4M3, ElementKind::Float6E3M2,
     "DLPack v1.0 has type codes for IEEE-style floats of 16 bits and more only"},
    {ElementKind::Float128, ElementKind::Float128,
     "DLPack v1.0 consumers read no 128-bit float (NumPy's float128 is 80-bit extended precision)"},
    {ElementKind::Int4, ElementKind::Uint2, "sub-byte integers are packed in Velmir while DLPack v1.0 addresses whole "
                                            "bytes"},
    {ElementKind::Extension, ElementKind::Extension,
     "an extension type is defined by its descriptor section, which DLPack cannot carry"},
};

// Called only for a type that has no DLPack data type. The result is spliced into the middle of
// build_capsule's message, so each reason is a clause without a final full stop.
const char* type_refusal(core::ElementType type) {
  for (const RefusalRow& row : kTypeRefusals)
    if (type.kind() >= row.first && type.kind() <= row.last) return row.reason;
  return "it has no DLPack type code";
}

// The manager context and the tensor it describes, in one allocation. The owner
// is the exported Tensor, which keeps the data store alive; a copy owns its bytes
// instead and holds no tensor.
struct Export {
  // Its manager_ctx points back to this Export, which is how the deleter finds the whole block
  // from the struct a consumer holds.
  dlpack::ManagedTensorVersioned managed;
  // A raw strong reference that the destructor of Export does not drop; only dlpack_deleter does.
  // It stays null for a copy, and until the capsule exists.
  PyObject* owner = nullptr;
  StorePtr copy;
  // The DLPack struct points into these two vectors, so they must not be resized once it has been
  // filled in.
  std::vector<std::int64_t> shape;
  std::vector<std::int64_t> strides;
};

// Any thread, with or without the lock: the owner goes through the deferred
// release, which drops it at once only inside one of our calls.
void dlpack_deleter(dlpack::ManagedTensorVersioned* managed) noexcept {
  if (managed == nullptr) return;
  auto* exported = static_cast<Export*>(managed->manager_ctx);
  // The owner has to be read before the delete, which also frees the shape, the strides and any
  // copied bytes.
  release_owner(exported->owner);
  delete exported;
}

// Acts only on a capsule nobody consumed: a consumer renames it and calls the
// deleter itself when it is done.
void capsule_destructor(PyObject* capsule) noexcept {
  // Counts the destructor as one of our calls, so the tensor reference that the deleter drops can
  // be released at once instead of being queued.
  CallScope scope;
  const char* name = PyCapsule_GetName(capsule);
  // A consumed capsule carries another name and its export belongs to the consumer; calling the
  // deleter here as well would free it twice. The error state is cleared because a destructor has
  // no caller to report to.
  if (name == nullptr || std::strcmp(name, dlpack::kCapsuleName) != 0) {
    PyErr_Clear();
    return;
  }
  auto* managed = static_cast<dlpack::ManagedTensorVersioned*>(PyCapsule_GetPointer(capsule, dlpack::kCapsuleName));
  // DLPack allows a null deleter, meaning there is nothing to release.
  if (managed != nullptr && managed->deleter != nullptr) managed->deleter(managed);
}

[[noreturn]] void refuse_builtin(const std::string& message) { raise(PyExc_BufferError, message); }

void require_synced_for_dlpack(const core::TensorDescriptor& descriptor) {
  const auto buffers = descriptor.buffers();
  for (std::size_t index = 0; index < buffers.size(); ++index) {
    const core::SyncMode mode = buffers[index].sync_mode();
    // Each buffer of the descriptor is checked, and the first that is not ProducerSynced ends the
    // export with its index in the message.
    if (mode == core::SyncMode::ProducerSynced) continue;
    refuse_builtin(fmt::format("buffer {} declares sync_mode '{}'; a consumer must wait on the producer's device "
                               "event first, and this binding cannot",
                               index, core::sync_mode_text(mode)));
  }
}

// The bytes the descriptor addresses inside the data store.
core::AddressedRange checked_extent(const core::TensorDescriptor& descriptor, const BufferStore& store) {
  auto range = core::addressed_range(descriptor, store.length());
  if (range) return *range;
  const core::ExtentFault& fault = range.error();
  // A dynamic dimension is a limit of DLPack rather than a fault of the buffer, so it gets
  // UnsupportedError and advice of its own; other faults become BufferError with their own text.
  if (fault.kind == core::ExtentFault::Kind::DynamicDimension) {
    raise(ExceptionClass::UnsupportedError,
          fmt::format("cannot export a tensor with a dynamic dimension (index {}) via DLPack: DLPack needs every "
                      "extent; resolve the shape first",
                      fault.index));
  }
  raise(ExceptionClass::BufferError, fault.display());
}

// What an export describes: the tensor's descriptor over its data store, placed
// on a DLPack device; with `copy`, over a fresh copy of the addressed bytes.
struct CapsuleRequest {
  // Descriptor and store are references into the tensor's record, so a request must not outlive
  // the tensor. build_capsule holds the owner while it reads them.
  const core::TensorDescriptor& descriptor;
  const BufferStore& store;
  DeviceType device_type;
  std::int32_t device_id;
  bool copy = false;
};

// Consumers hold extents and strides in signed 64 bits; torch computes row-major
// strides itself and overflows on what does not fit.
void require_signed_extents(const core::TensorDescriptor& descriptor) {
  const auto shape = descriptor.shape();
  // The unit size is passed because strides are judged in bytes too. With 8-byte elements the
  // shape (0, 2^61) has extents that fit, yet the row-major stride of dimension 0 is 2^61 elements
  // or 2^64 bytes, beyond the signed limit of 2^63 - 1.
  const auto fault = core::signed_extent_fault(descriptor.layout(), shape, descriptor.element_type().unit_size());
  if (!fault) return;
  if (fault->kind == core::SignedExtentFault::Kind::Dimension) {
    raise(PyExc_OverflowError, fmt::format("dimension {} of the shape is {}, beyond the signed 64-bit extents "
                                           "DLPack carries",
                                           fault->dimension, shape[fault->dimension]));
  }
  raise(PyExc_OverflowError, fmt::format("the stride of dimension {} does not fit a signed 64-bit count of bytes, "
                                         "so DLPack's consumers cannot address this shape",
                                         fault->dimension));
}

// The addressed bytes in a new owned store, and where element zero sits in it.
std::pair<StorePtr, std::uintptr_t> copied_range(const BufferStore& store, const core::AddressedRange& range) {
  // Only the addressed part is copied, so offsets into the store have to be rebased. With begin
  // 16, size 32 and origin 40, as a negative stride can give, the copy is 32 bytes long and
  // element zero sits at 40 - 16 = 24.
  StorePtr copy = store_or_raise(BufferStore::from_slice(store.bytes().subspan(range.begin, range.size())));
  return {std::move(copy), range.origin - range.begin};
}

// Takes over `owner`: it moves into the capsule or is dropped before a refusal.
Ref build_capsule(Ref owner, const CapsuleRequest& request) {
  const core::TensorDescriptor& descriptor = request.descriptor;
  const std::optional<core::DlpackDataType> dtype = core::dlpack_data_type(descriptor.element_type());
  if (!dtype) {
    refuse_builtin(fmt::format("element type '{}' cannot be represented in DLPack v1.0; {} — use __velmir__ instead",
                               element_type_name(descriptor.element_type()), type_refusal(descriptor.element_type())));
  }
  // An empty optional means that the layout has no stride form at all. A rank-zero tensor instead
  // gives an empty vector, which is valid and handled below.
  std::optional<std::vector<std::int64_t>> strides = core::element_strides(descriptor.layout(), descriptor.shape());
  if (!strides) {
    raise(ExceptionClass::UnsupportedError,
          "tensor layout cannot be expressed as DLPack strides (e.g. tiled, Morton); use __velmir__ instead");
  }
  // Element zero is where the pointer points, so consumers that refuse a
  // byte_offset take the tensor too.
  const core::AddressedRange range = checked_extent(descriptor, request.store);
  // Must run before the shape is stored as signed integers further down, where an extent of 2^63
  // would turn negative.
  require_signed_extents(descriptor);
  // Until the capsule exists this pointer owns the export, so an exception on the way frees it,
  // and the tensor reference is still held by `owner`.
  auto exported = std::make_unique<Export>();
  std::uintptr_t data = request.store.address() + range.origin;
  std::uint64_t flags = request.store.read_only() ? dlpack::kFlagReadOnly : 0;
  if (request.copy) {
    auto [copy, origin] = copied_range(request.store, range);
    data = copy->address() + origin;
    // Replaces the flags instead of adding to them: the fresh bytes belong to the consumer alone,
    // so a read-only source does not make the copy read-only.
    flags = dlpack::kFlagIsCopied;
    // The address was taken first because the move leaves `copy` empty. The bytes stay where they
    // are; only the pointer to them changes hands.
    exported->copy = std::move(copy);
  }
  exported->shape.assign(descriptor.shape().begin(), descriptor.shape().end());
  exported->strides = std::move(*strides);
  // The pointers lead into the heap block itself, so the vectors must be filled before this and
  // the block must not move afterwards. Strides are null only for rank zero, and the closing 0 is
  // the byte offset, already included in `data`.
  exported->managed = dlpack::ManagedTensorVersioned{
      {dlpack::kMajorVersion, dlpack::kMinorVersion},
      exported.get(),
      &dlpack_deleter,
      flags,
      dlpack::Tensor{reinterpret_cast<void*>(data),
                     {request.device_type, request.device_id},
                     static_cast<std::int32_t>(exported->shape.size()),
                     dlpack::to_abi(*dtype),
                     exported->shape.data(),
                     exported->strides.empty() ? nullptr : exported->strides.data(),
                     0},
  };
  PyObject* capsule = PyCapsule_New(&exported->managed, dlpack::kCapsuleName, &capsule_destructor);
  // Nothing has been handed over yet, so raising here frees the export and drops the tensor
  // reference through their own holders.
  if (capsule == nullptr) {
    PyErr_Clear();
    raise(PyExc_MemoryError, "failed to create DLPack capsule");
  }
  // A copy holds its own bytes, so the tensor may go at once.
  if (!request.copy) exported->owner = owner.release();
  // From here the capsule is the sole holder. Nothing between its creation and this release may
  // throw, or the export would be freed twice.
  exported.release();
  return Ref::steal(capsule);
}

// The order fixes the indices that tensor_dlpack reads: 2 for dl_device and 3 for copy. An
// explicit None is not folded into absence here, so the function tests for it.
constexpr Param kDlpackParams[] = {
    {"stream", Presence::Optional, true},
    {"max_version", Presence::Optional, true},
    {"dl_device", Presence::Optional, true},
    {"copy", Presence::Optional, true},
};
constexpr Signature kDlpack{"__dlpack__", kDlpackParams};

// What the consumer asks of __dlpack__ beyond the defaults.
struct ExportRequest {
  bool copy = false;
  PyObject* dl_device = nullptr;  // None counts as absent
};

// dl_device as (device type, device id).
std::pair<std::int64_t, std::int64_t> py_to_dl_device(PyObject* object) {
  Ref sequence = py_to_sequence(object);
  const std::vector<std::int64_t> items = sequence_items(sequence.get(), py_to_int<std::int64_t>);
  if (items.size() != 2) raise(PyExc_TypeError, "dl_device must be a (device_type, device_id) pair");
  return {items[0], items[1]};
}

// The shared path of both exports. Checks on the descriptor and the placement come first, so
// build_capsule is reached only with a synced, dense tensor whose bytes lie where its device tag
// says.
Ref export_with(PyObject* tensor, const ExportRequest& asked) {
  const TensorRecord& record = tensor_record(tensor);
  const core::TensorDescriptor& descriptor = record.descriptor;
  require_synced_for_dlpack(descriptor);
  if (!core::is_dense_layout(descriptor.layout().kind())) {
    refuse_builtin(fmt::format("cannot export a {} tensor via DLPack; it has no single dense buffer — use "
                               "__velmir__, or export the component views individually",
                               descriptor.layout().name()));
  }
  const Placement placement = record.placement();
  // Raises by itself for a device and memory class that DLPack cannot name, before the store is
  // looked at.
  const DeviceType device_type = device_to_dlpack(placement.kind, placement.memory_class);
  const BufferStore& store = *record.data;
  // Memory goes out under the device its producer placed it on, and only there.
  if (placement.kind == core::DeviceTag::cpu()) {
    require_host_memory(store, 0, "__dlpack__");
  } else if (store.device() == core::DeviceTag::cpu()) {
    raise(ExceptionClass::UnsupportedError,
          fmt::format("this tensor declares device '{}' but its bytes are in host memory; DLPack would hand them "
                      "out as device memory. Use __velmir__ to pass the descriptor on unchanged",
                      placement.kind.name()));
  } else if (store.device() != placement.kind) {
    raise(ExceptionClass::UnsupportedError,
          fmt::format("this tensor declares device '{}' but its producer placed the bytes on '{}'; DLPack would "
                      "hand them out under the wrong device. Use __velmir__ to pass the descriptor on unchanged",
                      placement.kind.name(), store.device().name()));
  }
  if (asked.dl_device != nullptr) {
    const auto [type, id] = py_to_dl_device(asked.dl_device);
    // Type and id must both match. Asking for (1, 0), the CPU in DLPack's numbering, on a tensor
    // at (2, 0), a CUDA device, is refused and not taken as a wish for a host copy.
    if (type != static_cast<std::int64_t>(device_type) || id != placement.device_id) {
      refuse_builtin(fmt::format("dl_device ({}, {}) is not this tensor's device ({}, {}); this binding cannot copy "
                                 "across devices",
                                 type, id, static_cast<std::int32_t>(device_type), placement.device_id));
    }
  }
  // The test is on the DLPack type and not the device kind, so pinned host memory exported as
  // CudaHost is refused too.
  if (asked.copy && device_type != DeviceType::Cpu) {
    refuse_builtin(fmt::format("copy=True copies on the host only, and this tensor's bytes are on '{}'; export it "
                               "without a copy",
                               placement.kind.name()));
  }
  // Takes a new strong reference to the tensor. The descriptor and the store belong to its record,
  // so they stay valid throughout the call.
  return build_capsule(Ref::borrow(tensor), {descriptor, store, device_type, placement.device_id, asked.copy});
}

}  // namespace

dlpack::DeviceType device_to_dlpack(core::DeviceTag kind, core::MemoryClass memory_class) {
  for (const DeviceRow& row : kDeviceRows) {
    // A row without a memory class skips the second test and so accepts whatever class the tensor
    // has.
    if (row.kind != kind.kind() || (row.memory && *row.memory != memory_class.kind())) continue;
    if (!row.type) raise(ExceptionClass::UnsupportedError, row.refusal);
    return *row.type;
  }
  // Reached only when a device kind has no matching row, so a new kind needs a row in the table,
  // with a catch-all if its specific rows do not cover each memory class.
  throw InternalFailure("a device kind without a row in the DLPack device table");
}

// The empty request means no copy and no demand on the device.
Ref export_dlpack(PyObject* tensor) { return export_with(tensor, {}); }


const dlpack::ManagedTensorVersioned& exported_tensor(PyObject* capsule) {
  // The lookup is by name, so a capsule that was already consumed fails here with the
  // interpreter's own exception. The returned reference lasts only as long as the capsule's
  // export.
  auto* managed = static_cast<dlpack::ManagedTensorVersioned*>(PyCapsule_GetPointer(capsule, dlpack::kCapsuleName));
  if (managed == nullptr) throw PythonError{};
  return *managed;
}

Ref tensor_dlpack(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The stream and max_version are accepted and not used.
  const auto bound = Arguments::bind(kDlpack, args, nargs, kwnames);
  ExportRequest asked;
  PyObject* dl_device = bound.get(2);
  if (dl_device != nullptr && dl_device != Py_None) asked.dl_device = dl_device;
  PyObject* copy = bound.get(3);
  // Absent, None and False all lead to an export that shares memory. Other values go through the
  // strict conversion, not Python truthiness.
  asked.copy = copy != nullptr && copy != Py_None && py_to_bool_strict(copy);
  return export_with(self, asked);
}

Ref tensor_dlpack_device(PyObject* self, PyObject*) {
  const TensorRecord& record = tensor_record(self);
  const Placement placement = record.placement();
  // Uses the same table as the export, so the pair agrees with the device inside the capsule.
  // Layout, element type and sync mode are not checked, so this can succeed for a tensor that
  // __dlpack__ refuses.
  const DeviceType type = device_to_dlpack(placement.kind, placement.memory_class);
  Ref kind = int_to_py(static_cast<std::int32_t>(type));
  Ref id = int_to_py(placement.device_id);
  // PyTuple_Pack takes references of its own, so both integers may be dropped on return.
  return checked(PyTuple_Pack(2, kind.get(), id.get()));
}

}  // namespace velmir::py
